#pragma once

#include <string>
#include <string_view>

namespace brenquil::platform {

// One argument as CommandLineToArgvW gives it, in UTF-8, converted strictly:
// an argument that is not valid UTF-16 (an unpaired surrogate) has no UTF-8
// form and becomes the single byte 0xFF, which is never valid UTF-8, so that
// the command-line parser refuses it with its invalid-UTF-8 message. Windows
// only; pure function.
std::string argument_to_utf8(std::wstring_view argument);

}  // namespace brenquil::platform
