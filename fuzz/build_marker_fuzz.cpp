// BuildMarkerScanner against a plain model written from the header's
// contract. The first two input bytes choose where the rest is cut into
// three pieces, fed as a download delivers them. Properties: the count and
// the first version equal the model's over the whole buffer, whatever the
// cuts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "self_update/build_version.hpp"

namespace {

struct Found {
  std::size_t count = 0;
  std::string version;
};

// Every position: the prefix, 1 to 64 bytes from '!' to '~', then NUL.
Found model(std::string_view data) {
  constexpr std::string_view PREFIX = self_update::BUILD_VERSION_MARKER_PREFIX;
  Found found;
  for (std::size_t at = 0; at + PREFIX.size() <= data.size(); ++at) {
    if (data.substr(at, PREFIX.size()) != PREFIX) continue;
    std::size_t end = at + PREFIX.size();
    while (end < data.size() && data[end] >= '!' && data[end] <= '~') ++end;
    const std::size_t length = end - (at + PREFIX.size());
    if (end < data.size() && data[end] == '\0' && length >= 1 &&
        length <= self_update::BUILD_VERSION_MAX_BYTES) {
      if (found.count == 0) found.version = std::string(data.substr(at + PREFIX.size(), length));
      ++found.count;
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> body(data + 2, size - 2);
  std::size_t first = data[0] % (body.size() + 1);
  std::size_t second = data[1] % (body.size() + 1);
  if (first > second) std::swap(first, second);

  self_update::BuildMarkerScanner scanner;
  scanner.scan(body.first(first));
  scanner.scan(body.first(second));
  scanner.finish(body);

  const Found expected =
      model(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (scanner.count() != expected.count || scanner.version() != expected.version) {
    __builtin_trap();
  }
  return 0;
}
