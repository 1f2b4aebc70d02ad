#pragma once

// Text of any code unit width as UTF-8, for messages that must never fail:
// names from the file system are not always well-formed Unicode (Linux file
// names are any bytes but '/' and NUL; Windows allows unpaired UTF-16
// surrogates), and converting them with the standard library's throwing
// conversions would turn a file name into an exception.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace unicode {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Appends the UTF-8 form of `value`, a Unicode scalar value (at most
// U+10FFFF, not a surrogate), to `out`.
inline void append_utf8(std::string& out, char32_t value) {
  const auto byte = [&out](char32_t b) { out.push_back(static_cast<char>(b)); };
  if (value < 0x80) {
    byte(value);
  } else if (value < 0x800) {
    byte(0xc0 | (value >> 6));
    byte(0x80 | (value & 0x3f));
  } else if (value < 0x10000) {
    byte(0xe0 | (value >> 12));
    byte(0x80 | ((value >> 6) & 0x3f));
    byte(0x80 | (value & 0x3f));
  } else {
    byte(0xf0 | (value >> 18));
    byte(0x80 | ((value >> 12) & 0x3f));
    byte(0x80 | ((value >> 6) & 0x3f));
    byte(0x80 | (value & 0x3f));
  }
}

namespace detail {

// The length of the well-formed UTF-8 sequence at `text[pos]`, or 0 when
// the sequence there is ill-formed; then `*bad` is the length of its maximal
// subpart (the lead byte and the continuation bytes that could still have
// been part of a well-formed sequence, at least 1).
constexpr std::size_t utf8_sequence_at(std::string_view text, std::size_t pos,
                                       std::size_t* bad) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // range of the second byte; later ones are 80..BF
  unsigned char high = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    if (b0 == 0xe0) low = 0xa0;   // no overlong forms
    if (b0 == 0xed) high = 0x9f;  // no surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    if (b0 == 0xf0) low = 0x90;   // no overlong forms
    if (b0 == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= text.size()) {
      *bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(text[pos + k]);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xbf;
    if (b < lo || b > hi) {
      *bad = k;
      return 0;
    }
  }
  return length;
}

// Converts `text` to UTF-8 into `out`. Lossy: every ill-formed part becomes
// U+FFFD. Strict: returns false at the first ill-formed part.
template <class CharT>
bool to_utf8(std::basic_string_view<CharT> text, std::string& out, bool lossy) {
  if constexpr (sizeof(CharT) == 1) {
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
    out.reserve(out.size() + bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
      std::size_t bad = 0;
      if (const std::size_t length = utf8_sequence_at(bytes, pos, &bad)) {
        out.append(bytes.substr(pos, length));
        pos += length;
      } else {
        if (!lossy) return false;
        append_utf8(out, REPLACEMENT_CHARACTER);
        pos += bad;
      }
    }
  } else if constexpr (sizeof(CharT) == 2) {
    using Unit = std::make_unsigned_t<CharT>;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      const char32_t unit = static_cast<Unit>(text[pos]);
      if (unit < 0xd800 || unit > 0xdfff) {
        append_utf8(out, unit);
        continue;
      }
      if (unit <= 0xdbff && pos + 1 < text.size()) {
        const char32_t next = static_cast<Unit>(text[pos + 1]);
        if (next >= 0xdc00 && next <= 0xdfff) {
          append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
          ++pos;
          continue;
        }
      }
      if (!lossy) return false;  // an unpaired surrogate
      append_utf8(out, REPLACEMENT_CHARACTER);
    }
  } else {
    static_assert(sizeof(CharT) == 4, "code units of 1, 2 or 4 bytes");
    using Unit = std::make_unsigned_t<CharT>;
    for (const CharT c : text) {
      const char32_t value = static_cast<Unit>(c);
      if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        if (!lossy) return false;
        append_utf8(out, REPLACEMENT_CHARACTER);
      } else {
        append_utf8(out, value);
      }
    }
  }
  return true;
}

}  // namespace detail

// `text` as UTF-8, read as UTF-8 (1-byte units), UTF-16 (2-byte units) or
// UTF-32 (4-byte units). Every ill-formed part becomes U+FFFD: for UTF-8 each
// maximal subpart of a sequence (the practice the Unicode Standard
// recommends), for UTF-16 each unpaired surrogate, for UTF-32 each surrogate
// or value above U+10FFFF. Throws only when memory runs out.
template <class CharT>
std::string to_utf8_lossy(std::basic_string_view<CharT> text) {
  std::string out;
  detail::to_utf8(text, out, true);
  return out;
}

// The same, or nullopt when `text` is ill-formed anywhere.
template <class CharT>
std::optional<std::string> to_utf8_strict(std::basic_string_view<CharT> text) {
  std::string out;
  if (!detail::to_utf8(text, out, false)) return std::nullopt;
  return out;
}

// A path's native form as UTF-8 (UTF-16 on Windows; elsewhere the bytes are
// taken as UTF-8), ill-formed parts replaced as by to_utf8_lossy. For
// messages: never throws but when memory runs out.
inline std::string path_to_utf8_lossy(const std::filesystem::path& path) {
  return to_utf8_lossy(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
}

// A path's native form as UTF-8, or nullopt when it is not well-formed.
inline std::optional<std::string> path_to_utf8_strict(const std::filesystem::path& path) {
  return to_utf8_strict(std::basic_string_view<std::filesystem::path::value_type>(path.native()));
}

}  // namespace unicode
