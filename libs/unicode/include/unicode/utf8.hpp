#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace unicode {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes of its UTF-8 form, 1 to 4
};

// Decodes the UTF-8 sequence that starts at `text[pos]` (pos < text.size()).
// Strict: shortest forms only, no surrogates, nothing above U+10FFFF, no
// truncated sequence; anything else gives nullopt.
constexpr std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return CodePoint{b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if ((b0 & 0xe0U) == 0xc0U) {
    length = 2, value = b0 & 0x1fU, smallest = 0x80;
  } else if ((b0 & 0xf0U) == 0xe0U) {
    length = 3, value = b0 & 0x0fU, smallest = 0x800;
  } else if ((b0 & 0xf8U) == 0xf0U) {
    length = 4, value = b0 & 0x07U, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xc0U) != 0x80U) return std::nullopt;
    value = (value << 6) | (b & 0x3fU);
  }
  if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return std::nullopt;
  }
  return CodePoint{value, length};
}

// Whether all of `text` is strict UTF-8.
constexpr bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = decode_utf8_at(text, pos);
    if (!cp) return false;
    pos += cp->length;
  }
  return true;
}

}  // namespace unicode
