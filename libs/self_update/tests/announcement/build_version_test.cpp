/*
 * Checks the build version constant and the scanner that finds version markers in a binary
 * delivered piece by piece. The scanner is driven as a growing download would drive it: each call
 * passes the buffer from its start, longer than or as long as before, and finish gets the whole of
 * it before count and version are read.
 */
#include "self_update/build_version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace self_update {
namespace {

// The size is separate from the text so that a case can expose just its first bytes; it must not
// exceed the text's length.
std::span<const std::uint8_t> bytes(std::string_view text, std::size_t size) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), size};
}

TEST(BuildVersion, IsTheCurrentVersion) { EXPECT_EQ(build_version(), CURRENT_VERSION); }

// Each buffer is scanned whole, and as it would arrive in two and three
// pieces cut at every position: the pieces never change what is found.
TEST(BuildMarkerScanner, FindsEveryMarkerWhereverTheBufferIsCut) {
  const std::string prefix(BUILD_VERSION_MARKER_PREFIX);
  // Built by count, because a "\0" literal would convert to an empty string.
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string data;
    std::size_t count;
    std::string version;  // of the first marker
  };
  const Case cases[] = {
      {"empty", "", 0, ""},
      {"one marker",
       "\x7f"
       "ELF" +
           prefix + "1.2.3" + nul + "code",
       1, "1.2.3"},
      {"at the very start and end", prefix + "v9" + nul, 1, "v9"},
      {"two markers", prefix + "1" + nul + "x" + prefix + "2" + nul, 2, "1"},
      {"a marker inside a version", prefix + prefix + "7" + nul, 2, prefix + "7"},
      {"no version", prefix + nul, 0, ""},
      {"no NUL at the end", prefix + "1.0", 0, ""},
      {"a space in the version", prefix + "1 0" + nul, 0, ""},
      {"a control byte in the version", prefix + "1\n0" + nul, 0, ""},
      {"a byte above ASCII in the version", prefix + "1\xc3\xa9" + nul, 0, ""},
      {"64 version bytes", prefix + std::string(64, 'a') + nul, 1, std::string(64, 'a')},
      {"65 version bytes", prefix + std::string(65, 'a') + nul, 0, ""},
      {"a cut-off prefix", "BRENQUIL_BUILD_VERSIO", 0, ""},
      {"a near miss, then a marker", "BRENQUIL_BUILD_VERSIONX" + prefix + "0.1" + nul, 1, "0.1"},
  };
  for (const Case& c : cases) {
    for (std::size_t first = 0; first <= c.data.size(); ++first) {
      // Starting at `first` includes a second scan that brings no new bytes. When both cuts equal
      // the full size, the first scan already sees everything and finish must not count the
      // markers again.
      for (std::size_t second = first; second <= c.data.size(); ++second) {
        BuildMarkerScanner scanner;
        scanner.scan(bytes(c.data, first));
        scanner.scan(bytes(c.data, second));
        scanner.finish(bytes(c.data, c.data.size()));
        // ASSERT ends the test at the first bad cut, instead of repeating one failure for many
        // positions.
        ASSERT_EQ(scanner.count(), c.count) << c.name << " cut at " << first << ", " << second;
        ASSERT_EQ(scanner.version(), c.version) << c.name << " cut at " << first << ", " << second;
      }
    }
  }
}

}  // namespace
}  // namespace self_update
