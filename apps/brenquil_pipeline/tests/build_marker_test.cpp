// The executable declares its own version exactly once, as the self-update
// of an installed copy requires of every build it downloads; the scanner's
// own search pattern must not count as a second marker.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "self_update/build_version.hpp"

namespace {

TEST(BuildMarker, TheExecutableDeclaresItsVersionOnce) {
  std::ifstream in(BRENQUIL_PIPELINE_EXE, std::ios::binary);
  const std::vector<std::uint8_t> exe{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
  ASSERT_FALSE(exe.empty());
  self_update::BuildMarkerScanner scanner;
  scanner.finish(exe);
  EXPECT_EQ(scanner.count(), 1U);
  EXPECT_EQ(scanner.version(), self_update::CURRENT_VERSION);
}

}  // namespace
