// The Windows platform seams' conversions from UTF-16: strict for the
// arguments, lossy for the environment, on well-formed and ill-formed text.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/arguments_windows.hpp"
#include "platform/environment.hpp"

namespace {

struct ConversionCase {
  std::wstring wide;
  std::string arguments;    // what argument_to_utf8 gives
  std::string environment;  // what environment_variable gives
};

// The code units in hex, for the failure messages.
std::string units(const std::wstring& wide) {
  std::string out;
  for (const wchar_t c : wide) {
    char unit[8];
    std::snprintf(unit, sizeof unit, " %04X", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

const std::vector<ConversionCase>& conversion_cases() {
  static const std::vector<ConversionCase> cases{
      {L"compress", "compress", "compress"},
      {L"\u00e9t\u00e9 \u20ac", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
      {L"\xD83D\xDE80", "\xF0\x9F\x9A\x80", "\xF0\x9F\x9A\x80"},  // a pair, U+1F680
      {L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {L"\xFFFF\xFEFF", "\xEF\xBF\xBF\xEF\xBB\xBF", "\xEF\xBF\xBF\xEF\xBB\xBF"},
      {L"\xD800", "\xFF", "\xEF\xBF\xBD"},                    // a lone high surrogate
      {L"\xDFFF", "\xFF", "\xEF\xBF\xBD"},                    // a lone low surrogate
      {L"a\xD800-", "\xFF", "a\xEF\xBF\xBD-"},                // the whole argument goes
      {L"\xDC00\xD800", "\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair the wrong way round
      {L"\xD800\xD800\xDC00", "\xFF", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // high, then a pair
      {L"x\xDBFF", "\xFF", "x\xEF\xBF\xBD"},  // a high surrogate at the end
      // Longer than the first buffer the environment is read into.
      {std::wstring(300, L'x') + L"\xDFFF", "\xFF", std::string(300, 'x') + "\xEF\xBF\xBD"},
  };
  return cases;
}

TEST(PlatformWindows, ArgumentsConvertStrictly) {
  EXPECT_EQ(brenquil::platform::argument_to_utf8(L""), "");
  for (const ConversionCase& c : conversion_cases()) {
    EXPECT_EQ(brenquil::platform::argument_to_utf8(c.wide), c.arguments)
        << "argument of units" << units(c.wide);
  }
}

// Sets a variable of the test's own for the test's duration.
class ScopedVariable {
 public:
  static constexpr const char* NAME = "BRENQUIL_PLATFORM_TEST_VALUE";
  ScopedVariable() = default;
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::SetEnvironmentVariableW(WIDE_NAME, nullptr); }
  bool set(const std::wstring& value) {
    return ::SetEnvironmentVariableW(WIDE_NAME, value.c_str()) != 0;
  }

 private:
  static constexpr const wchar_t* WIDE_NAME = L"BRENQUIL_PLATFORM_TEST_VALUE";
};

TEST(PlatformWindows, EnvironmentConvertsLossily) {
  ScopedVariable variable;
  EXPECT_EQ(brenquil::platform::environment_variable(ScopedVariable::NAME), std::nullopt);
  for (const ConversionCase& c : conversion_cases()) {
    ASSERT_TRUE(variable.set(c.wide)) << "value of units" << units(c.wide);
    EXPECT_EQ(brenquil::platform::environment_variable(ScopedVariable::NAME), c.environment)
        << "value of units" << units(c.wide);
  }
}

}  // namespace
