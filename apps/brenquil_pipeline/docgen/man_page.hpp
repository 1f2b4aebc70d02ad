#pragma once

// The program's manual page (section 1, man(7) macros), written from the
// command table: the subcommands, their options and defaults, the flags the
// parser answers itself, and the version.

#include <optional>
#include <string>
#include <string_view>

namespace brenquil::docgen {

// The page in roff. `date` ("2026-01-31") goes into the title line; without
// one the title line carries an empty date, so that the page does not depend
// on when it was built. The page names no build path.
std::string man_page(std::optional<std::string_view> date);

// The UTC calendar date ("YYYY-MM-DD") of a SOURCE_DATE_EPOCH value: decimal
// seconds since 1970-01-01, digits only, up to the end of the year 9999.
// nullopt for anything else (empty, a sign, spaces, later than that).
[[nodiscard]] std::optional<std::string> date_of_epoch(std::string_view seconds);

// `text` as roff text on a line of its own or in a macro argument: every
// backslash written as \e, a leading '.' or '\'' guarded with \&, and a
// double quote as \(dq. Hyphens stay hyphens.
std::string roff_text(std::string_view text);

// `text` as a literal to be typed (a flag, a name, a value): as roff_text,
// with every '-' written as the minus sign \- so that it renders as the ASCII
// hyphen-minus.
std::string roff_literal(std::string_view text);

}  // namespace brenquil::docgen
