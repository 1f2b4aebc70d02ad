// parse_update_metadata on arbitrary text. Properties: it returns; a refusal
// carries the message prefix the header promises.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "self_update/update_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto result = self_update::parse_update_metadata(input);
  if (!result && !result.error().message().starts_with("Invalid update announcement: ")) {
    __builtin_trap();
  }
  return 0;
}
