/*
 * Builds styled text, decides whether this process may colour its output, and turns the text into
 * escape sequences. The decision is computed once and cached, while rendering takes it as a plain
 * argument and so depends on no shared state. Rendering opens one sequence, appends its codes,
 * then closes with a reset.
 */
#include "console/style.hpp"

#include "console/terminal.hpp"
#include "platform/environment.hpp"

namespace brenquil::console {
namespace {

// Relies on the enumerator order of Color: Red (1) gives 31, BrightRed (9) gives 91.
int foreground_code(Color c) {
  const auto i = static_cast<int>(c);
  return i < 8 ? 30 + i : 90 + (i - 8);
}

int background_code(Color c) { return foreground_code(c) + 10; }

// `out` must not be empty; a last character other than '[' means a code precedes, so a separator
// is needed.
void append_code(std::string& out, int code) {
  if (out.back() != '[') out += ';';
  out += std::to_string(code);
}

// Standard output counts as a terminal only when it shows the colour
// sequences; asking turns them on where a console needs it (Windows), whatever
// the environment then decides.
bool stdout_shows_colours() {
  using terminal::Stream;
  return terminal::is_terminal(Stream::Stdout) && terminal::enable_virtual_terminal(Stream::Stdout);
}

}  // namespace

StyledText paint(std::string text, std::optional<Color> foreground, bool bold) {
  StyledText value{std::move(text), foreground, std::nullopt, {}};
  value.style.bold = bold;
  return value;
}

bool decide_colouring(const std::optional<std::string>& clicolor_force,
                      const std::optional<std::string>& no_color,
                      const std::optional<std::string>& clicolor, bool stdout_is_terminal) {
  // An empty value counts as set and forces colour, even over NO_COLOR.
  if (clicolor_force && *clicolor_force != "0") return true;
  if (no_color) return false;
  return (!clicolor || *clicolor != "0") && stdout_is_terminal;
}

bool colouring_active() {
  // The arguments are evaluated before the call, so the terminal is asked even when NO_COLOR is
  // set.
  static const bool active = decide_colouring(
      platform::environment_variable("CLICOLOR_FORCE"), platform::environment_variable("NO_COLOR"),
      platform::environment_variable("CLICOLOR"), stdout_shows_colours());
  return active;
}

std::string render(const StyledText& value, bool colour) {
  // Past this check at least one code is appended; bold red "x" becomes ESC[1;31mx ESC[0m without
  // the space.
  if (!colour || (!value.foreground && !value.background && value.style.empty())) {
    return value.text;
  }
  std::string out = "\x1b[";
  const StyleSet& s = value.style;
  // Style codes in their fixed emission order.
  const std::pair<bool, int> styles[] = {{s.bold, 1},     {s.dimmed, 2},       {s.underline, 4},
                                         {s.reversed, 7}, {s.italic, 3},       {s.blink, 5},
                                         {s.hidden, 8},   {s.strikethrough, 9}};
  for (const auto& [on, code] : styles) {
    if (on) append_code(out, code);
  }
  if (value.background) append_code(out, background_code(*value.background));
  if (value.foreground) append_code(out, foreground_code(*value.foreground));
  out += 'm';
  out += value.text;
  out += "\x1b[0m";
  return out;
}

}  // namespace brenquil::console
