// parse_update_record on arbitrary text. Properties: it returns; a refusal
// starts "Update record "; a record it reads is written back within the size
// limit as text it reads again as the same record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/update_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = self_update::parse_update_record(input);
  if (!first) {
    if (!first.error().message().starts_with("Update record ")) __builtin_trap();
    return 0;
  }
  const std::string text = self_update::serialize_update_record(*first);
  if (text.size() > self_update::RECORD_SIZE_LIMIT) __builtin_trap();
  const auto second = self_update::parse_update_record(text);
  if (!second || !(*second == *first)) __builtin_trap();
  return 0;
}
