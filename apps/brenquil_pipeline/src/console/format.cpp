/*
 * Formats numbers and text for the console. The text functions share `append_escaped`, which walks
 * the input one code point at a time and either copies its bytes or writes an escape. Its
 * `quoting` flag separates the quoted list form from the plain form.
 */
#include "console/format.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "unicode/utf8.hpp"

namespace brenquil::console {
namespace {

// Characters that are not shown as themselves: controls, format characters,
// separators other than the ASCII space, private-use and non-characters.
bool is_non_printable(char32_t c) {
  // Covers escape (0x1b), which starts terminal control sequences, and DEL with the C1 controls.
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  // These ranges include the bidirectional overrides and isolates, which can reorder the text
  // displayed around them.
  if (c == 0xa0 || c == 0xad || c == 0x1680 || (c >= 0x2000 && c <= 0x200f) ||
      (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x2064) ||
      (c >= 0x2066 && c <= 0x206f) || c == 0x3000 || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb)) {
    return true;
  }
  if ((c >= 0x600 && c <= 0x605) || c == 0x61c || c == 0x6dd || c == 0x70f || c == 0x180e) {
    return true;
  }
  if ((c >= 0xe000 && c <= 0xf8ff) || c >= 0xf0000) return true;
  // The mask finds the last two code points of each plane: 0x1fffe & 0xfffe is 0xfffe, and 0x1ffff
  // gives the same.
  if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe) return true;
  if (c == 0xe0001 || (c >= 0xe0020 && c <= 0xe007f)) return true;
  return false;
}

}  // namespace

std::string fixed(double value, int decimals) {
  // Handled before fmt, which would write "nan" in lower case and show its sign.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return fmt::format("{:.{}f}", value, decimals);
}

namespace {

// Appends `text` with its non-printable characters escaped as in the list
// form; with `quoting`, `"` and `\` get a backslash as well.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = unicode::decode_utf8_at(text, i);
    if (!decoded) {
      // Skips a single byte so that decoding can resume at the next one; two stray 0xff bytes
      // print two escapes.
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    const auto [cp, len] = *decoded;
    switch (cp) {
      case U'"':
      case U'\\':
        if (quoting) out += '\\';
        out.append(text.substr(i, len));
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_non_printable(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
}

}  // namespace

std::string debug_string(std::string_view entry) {
  std::string out;
  // Room for the text and two quotes; escapes may make the string grow further.
  out.reserve(entry.size() + 2);
  out += '"';
  append_escaped(out, entry, true);
  out += '"';
  return out;
}

std::string escape_non_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

std::string debug_list(std::span<const std::string> entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ", ";
    out += debug_string(entries[i]);
  }
  out += ']';
  return out;
}

}  // namespace brenquil::console
