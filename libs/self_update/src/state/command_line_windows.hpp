#pragma once

// Windows command lines: how one argument is written so that
// CommandLineToArgvW and the C runtime give it back unchanged. Shared with
// the tests that start processes.

#include <string>
#include <string_view>

namespace self_update {

// Appends `argument` to `line`: quoted when it is empty or holds white space
// or a quote, with each quote and the backslashes before it (or before the
// closing quote) escaped by doubling the backslashes and adding one. Adds no
// separator.
inline void append_command_line_argument(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace self_update
