#pragma once

// ASCII case folding for protocol text (URL schemes, header names, hex
// digits): only the letters A-Z fold; every other byte, including UTF-8,
// compares exactly. Locale-independent, pure, safe from any thread.

#include <cstddef>
#include <string_view>

namespace base {

constexpr char to_lower_ascii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Same length, and equal with ASCII letters compared without regard to case.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `prefix`, ASCII letters compared without regard
// to case.
constexpr bool starts_with_ignoring_ascii_case(std::string_view text,
                                               std::string_view prefix) noexcept {
  return text.size() >= prefix.size() &&
         equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace base
