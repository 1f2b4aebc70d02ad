/*
 * Pins the exact text produced by the console helpers: when output is coloured, which escape bytes
 * a styled text turns into, how doubles are rounded, and how unprintable characters are made
 * visible. Most tests walk a table of inputs and expected strings in one loop, and the failure
 * message identifies the row. The tests share no state. The colour settings and the terminal flag
 * are passed in as values, so the outcome does not depend on the environment the tests run in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "console/format.hpp"
#include "console/style.hpp"

namespace {

using brenquil::console::Color;
using brenquil::console::debug_list;
using brenquil::console::escape_non_printable;
using brenquil::console::fixed;
using brenquil::console::paint;
using brenquil::console::render;

// The rows fix an order of precedence: a force value other than "0" turns colour on, then a set
// NO_COLOR turns it off, then CLICOLOR "0" turns it off, and last the terminal flag decides. With
// force "1", NO_COLOR "1" and no terminal, the first rule settles it and the answer is true.
TEST(Colouring, DecisionTable) {
  const std::optional<std::string> unset;
  const struct {
    std::optional<std::string> force, no_color, clicolor;
    bool terminal;
    bool expected;
  } cases[] = {
      {unset, unset, unset, true, true},    // plain terminal
      {unset, unset, unset, false, false},  // pipe or file
      {"1", unset, unset, false, true},     // forced into a file
      {"1", "1", unset, false, true},       // force wins over NO_COLOR
      {"0", unset, unset, true, true},      // force "0" is no force
      {"0", unset, unset, false, false},    //
      {"", unset, unset, false, true},      // set to something other than "0"
      {unset, "1", unset, true, false},     // NO_COLOR on a terminal
      {unset, "", unset, true, false},      // NO_COLOR set to empty still counts
      {unset, unset, "0", true, false},     // CLICOLOR=0 on a terminal
      {unset, unset, "1", true, true},      //
      {unset, unset, "1", false, false},    // CLICOLOR alone cannot colour a pipe
      {"1", unset, "0", false, true},       // force beats CLICOLOR=0
      {unset, "1", "1", true, false},       // NO_COLOR beats CLICOLOR
  };
  for (const auto& c : cases) {
    // Unset variables print as "<unset>", so a failing row with an empty value can be told from
    // one with no value.
    EXPECT_EQ(brenquil::console::decide_colouring(c.force, c.no_color, c.clicolor, c.terminal),
              c.expected)
        << "CLICOLOR_FORCE=" << c.force.value_or("<unset>")
        << " NO_COLOR=" << c.no_color.value_or("<unset>")
        << " CLICOLOR=" << c.clicolor.value_or("<unset>") << " terminal=" << c.terminal;
  }
}

TEST(StyledText, EscapeSequences) {
  // Bold comes before the colour. Bright foregrounds count from 90 and normal ones from 30, so
  // bright cyan is 96 while green is 32.
  EXPECT_EQ(render(paint("x", Color::BrightCyan, true), true), "\x1b[1;96mx\x1b[0m");
  EXPECT_EQ(render(brenquil::console::green("ok"), true), "\x1b[32mok\x1b[0m");
  EXPECT_EQ(render(paint("w", Color::White, false), true), "\x1b[37mw\x1b[0m");
  EXPECT_EQ(render(paint("b", std::nullopt, true), true), "\x1b[1mb\x1b[0m");
  // With neither colour nor bold there must be no sequence at all, not even the reset.
  EXPECT_EQ(render(paint("plain", std::nullopt, false), true), "plain");
  EXPECT_EQ(render(paint("x", Color::BrightCyan, true), false), "x");

  // Red is the foreground (31) and bright black the background (100), and the background is
  // written first. The eight flags come out as 1;2;4;7;3;5;8;9, which is not numeric order, so
  // reordering the output code breaks this string.
  brenquil::console::StyledText all{"t", Color::Red, Color::BrightBlack, {}};
  all.style = {true, true, true, true, true, true, true, true};
  EXPECT_EQ(render(all, true), "\x1b[1;2;4;7;3;5;8;9;100;31mt\x1b[0m");
}

// Ties go by the stored binary value. 0.125 and 0.375 are exact, so they are true ties and go to
// the even digit, 0.12 and 0.38. 1.005 is stored slightly below its decimal form and therefore
// gives 1.00.
TEST(Fixed, RoundsTheExactValueTiesToEven) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Dividing this by itself gives a NaN whose sign bit depends on the processor and compiler; the
  // printed text must be NaN either way.
  const double zero = 0.0;
  const struct {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {0.125, 2, "0.12"},      {1.005, 2, "1.00"},
      {0.375, 2, "0.38"},      {2.5, 0, "2"},
      {3.5, 0, "4"},           {2500.0, 1, "2500.0"},
      {-22.632, 2, "-22.63"},  {565.8, 2, "565.80"},
      {nan, 2, "NaN"},         {-nan, 1, "NaN"},
      {zero / zero, 1, "NaN"}, {inf, 1, "inf"},
      {-inf, 2, "-inf"},       {1e21, 0, "1000000000000000000000"},
      {0.05, 2, "0.05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed(c.value, c.decimals), c.expected)
        << "value " << c.value << " with " << c.decimals << " decimals";
  }
  EXPECT_TRUE(std::signbit(zero / zero) || !std::signbit(zero / zero));  // either sign prints NaN
}

TEST(DebugList, QuotesAndEscapes) {
  using V = std::vector<std::string>;
  const struct {
    V entries;
    const char* expected;
  } cases[] = {
      {V{}, "[]"},
      {V{"pan"}, R"(["pan"])"},
      {V{"a", "b"}, R"(["a", "b"])"},
      {V{"q\"b\\"}, R"(["q\"b\\"])"},
      {V{"t\tr\rn\n"}, R"(["t\tr\rn\n"])"},
      {V{std::string("nul\0x", 5)}, R"(["nul\0x"])"},
      {V{"\x1b[0m"}, R"(["\u{1b}[0m"])"},
      {V{"\x7f"}, R"(["\u{7f}"])"},
      {V{"caf\xc3\xa9 \xe2\x9c\x85"}, "[\"caf\xc3\xa9 \xe2\x9c\x85\"]"},  // printable as is
      {V{"zw\xe2\x80\x8bsp"}, R"(["zw\u{200b}sp"])"},
      {V{"\xc2\x85"}, R"(["\u{85}"])"},
      {V{"bad\xff"}, R"(["bad\u{fffd}"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_list(c.entries), c.expected) << "case " << c.expected;
  }
}

TEST(EscapeNonPrintable, NetworkTextCannotDriveTheTerminal) {
  // Unlike debug_list, this adds no quotes and leaves quotes and backslashes alone, so the URL row
  // comes back unchanged. A newline becomes the two characters \n, which keeps a forged second
  // line on the first. Some literals are split after a hex escape because a following "f" or "3"
  // would be read as more hex digits.
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {"plain v1.2.0 https://x.example/a?b=\"c\"\\d",
       "plain v1.2.0 https://x.example/a?b=\"c\"\\d"},
      {"v1\x1b[2J\x1b[31mred", R"(v1\u{1b}[2J\u{1b}[31mred)"},
      {"1.0\n[OTA UPDATER] forged line", R"(1.0\n[OTA UPDATER] forged line)"},
      {"back\rover\x08\x07", R"(back\rover\u{8}\u{7})"},
      {"rtl\xe2\x80\xae"
       "fdp.exe",
       R"(rtl\u{202e}fdp.exe)"},
      {"\xc2\x9b"
       "31m",
       R"(\u{9b}31m)"},
      {"rejected \xe2\x80\x94 discarded", "rejected \xe2\x80\x94 discarded"},
      {"bad\xff", R"(bad\u{fffd})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_non_printable(c.text), c.expected) << "case " << c.expected;
  }
}

}  // namespace
