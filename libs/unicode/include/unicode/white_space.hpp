#pragma once

// Unicode's White_Space property on UTF-8 text: trimming what people and
// tools take for blank around a value (a non-breaking space pasted along with
// a version number, a line ending in a hand-edited file).

#include <cstddef>
#include <string_view>

#include "unicode/utf8.hpp"

namespace unicode {

// Whether the code point `cp` has the White_Space property (all 25 code
// points: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
constexpr bool is_white_space(char32_t cp) noexcept {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace detail {

// Length in bytes of the white-space character starting at `pos`, or 0 when
// the bytes there are not one (including malformed UTF-8).
constexpr std::size_t white_space_at(std::string_view s, std::size_t pos) noexcept {
  const auto cp = decode_utf8_at(s, pos);
  return cp && is_white_space(cp->value) ? cp->length : 0;
}

// Length in bytes of the white-space character that ends just before `end`
// (end > 0), or 0.
constexpr std::size_t white_space_before(std::string_view s, std::size_t end) noexcept {
  // Step back over at most two continuation bytes to the lead byte.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0U) == 0x80U) {
    --start;
  }
  const std::size_t len = white_space_at(s.substr(0, end), start);
  return start + len == end ? len : 0;
}

}  // namespace detail

// Returns `text` without the leading and trailing characters that have the
// White_Space property, decoded from UTF-8. The result views into `text`.
// Malformed or truncated UTF-8 is never treated as white space, so trimming
// stops there. Pure function; safe to call from any thread.
constexpr std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t len = detail::white_space_at(text, begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t len = detail::white_space_before(text, end);
    if (len == 0 || end - len < begin) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace unicode
