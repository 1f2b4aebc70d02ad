// The console's list form and fixed-point numbers. The input's first byte is
// the separator at which the rest is split into list entries (so entries may
// hold any byte). Properties: the list starts with '[' and ends with ']',
// holds no raw control character (C0, DEL, or C1 as UTF-8 "\xc2\x80".."\xc2\x9f"),
// and each entry's debug_string appears in it. The first nine bytes also make
// a double and a digit count 0-20 for `fixed`, which must equal the C
// library's exact "%.*f" for finite values and "NaN"/"inf"/"-inf" otherwise.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/format.hpp"

namespace {

bool has_raw_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) return true;
    if (b == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

void check_fixed(const std::uint8_t* data) {
  double value = 0;
  std::memcpy(&value, data, sizeof value);
  const int decimals = data[8] % 21;
  const std::string ours = brenquil::console::fixed(value, decimals);
  std::string expected;
  if (std::isnan(value)) {
    expected = "NaN";
  } else if (std::isinf(value)) {
    expected = value < 0 ? "-inf" : "inf";
  } else {
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    expected.resize(static_cast<std::size_t>(length) + 1);
    std::snprintf(expected.data(), expected.size(), "%.*f", decimals, value);
    expected.resize(static_cast<std::size_t>(length));
  }
  if (ours != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  if (!input.empty()) {
    const char separator = input.front();
    const std::string_view rest = input.substr(1);
    for (std::size_t start = 0;;) {
      const std::size_t end = rest.find(separator, start);
      entries.emplace_back(rest.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  const std::string list = brenquil::console::debug_list(entries);
  if (list.size() < 2 || list.front() != '[' || list.back() != ']') __builtin_trap();
  if (has_raw_control(list)) __builtin_trap();
  std::size_t from = 0;
  for (const auto& entry : entries) {
    const std::string quoted = brenquil::console::debug_string(entry);
    const std::size_t at = list.find(quoted, from);
    if (at == std::string::npos) __builtin_trap();
    from = at + quoted.size();
  }

  if (size >= 9) check_fixed(data);
  return 0;
}
