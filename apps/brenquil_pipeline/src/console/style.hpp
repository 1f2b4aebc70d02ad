#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brenquil::console {

// The sixteen terminal colours.
enum class Color : std::uint8_t {
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  White,
  BrightBlack,
  BrightRed,
  BrightGreen,
  BrightYellow,
  BrightBlue,
  BrightMagenta,
  BrightCyan,
  BrightWhite,
};

// A set of style flags; only bold is used by the reports.
struct StyleSet {
  bool bold = false;
  bool dimmed = false;
  bool underline = false;
  bool reversed = false;
  bool italic = false;
  bool blink = false;
  bool hidden = false;
  bool strikethrough = false;

  bool empty() const {
    return !(bold || dimmed || underline || reversed || italic || blink || hidden || strikethrough);
  }
};

// A text with its colour and style. The text is already fully formatted;
// colour codes never count towards any width or precision.
struct StyledText {
  std::string text;
  std::optional<Color> foreground;
  std::optional<Color> background;
  StyleSet style;
};

StyledText paint(std::string text, std::optional<Color> foreground, bool bold);
inline StyledText red(std::string text) { return paint(std::move(text), Color::Red, false); }
inline StyledText green(std::string text) { return paint(std::move(text), Color::Green, false); }

// The colouring rule, as a pure function of the three environment variables
// and whether standard output is a terminal:
// CLICOLOR_FORCE set and not "0" -> on; else NO_COLOR set (any value) -> off;
// else on when CLICOLOR is unset or not "0" and the output is a terminal.
bool decide_colouring(const std::optional<std::string>& clicolor_force,
                      const std::optional<std::string>& no_color,
                      const std::optional<std::string>& clicolor, bool stdout_is_terminal);

// Whether colouring is active for this process: decided once, on first use,
// from the environment and standard output, which counts as a terminal when
// terminal::enable_virtual_terminal says it shows the colour sequences (asked
// whenever standard output is a terminal, whatever the environment says).
// Thread-safe.
bool colouring_active();

// The text as displayed: with escape sequences when `colour` is true and the
// value has a colour or style, else the bare text.
std::string render(const StyledText& value, bool colour);

}  // namespace brenquil::console

// `{}` of a StyledText displays it under the process's colouring decision.
template <>
struct fmt::formatter<brenquil::console::StyledText> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(const brenquil::console::StyledText& value, FormatContext& ctx) const {
    const std::string shown =
        brenquil::console::render(value, brenquil::console::colouring_active());
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(shown), ctx);
  }
};
