#pragma once

// UTF-8 as UTF-16, for the system calls that take wide text (Windows): the
// parts of a URL, a host name, a command line. Strict: text that is not
// well-formed UTF-8 is refused rather than guessed at, since what such a call
// receives names something (a server, a program's argument) and a
// replacement character would name something else.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "unicode/utf8.hpp"

namespace unicode {

// `text` as UTF-16 in code units of `CharT` (char16_t, or wchar_t where it is
// 16 bits wide, as on Windows): a code point up to U+FFFF as one unit, one
// above as a surrogate pair. nullopt when `text` is not strict UTF-8
// anywhere (decode_utf8_at: an overlong form, an encoded surrogate, a value
// above U+10FFFF, a truncated sequence, a stray byte). A NUL character is
// converted like any other; a caller for which it ends the text refuses it
// itself. Throws only when memory runs out.
template <class CharT = char16_t>
std::optional<std::basic_string<CharT>> to_utf16_strict(std::string_view text) {
  static_assert(sizeof(CharT) == 2, "UTF-16 code units are 16 bits wide");
  std::basic_string<CharT> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto code_point = decode_utf8_at(text, pos);
    if (!code_point) return std::nullopt;
    const char32_t value = code_point->value;
    if (value < 0x10000) {
      out.push_back(static_cast<CharT>(value));
    } else {
      out.push_back(static_cast<CharT>(0xd800 + ((value - 0x10000) >> 10)));
      out.push_back(static_cast<CharT>(0xdc00 + ((value - 0x10000) & 0x3ff)));
    }
    pos += code_point->length;
  }
  return out;
}

}  // namespace unicode
