#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/arguments.hpp"

namespace brenquil::platform {
namespace {

// UTF-16 to UTF-8; an unpaired surrogate becomes the byte 0xFF, which is
// never valid UTF-8, so the command-line parser refuses the argument.
std::string to_utf8(const wchar_t* w) {
  std::string out;
  for (; *w != 0; ++w) {
    char32_t c = static_cast<char16_t>(*w);
    if (c >= 0xd800 && c <= 0xdbff && w[1] >= 0xdc00 && w[1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (static_cast<char16_t>(w[1]) - 0xdc00);
      ++w;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      out += static_cast<char>(0xff);
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> process_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace brenquil::platform
