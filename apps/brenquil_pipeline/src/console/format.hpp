#pragma once

#include <span>
#include <string>
#include <string_view>

namespace brenquil::console {

// `value` in fixed-point notation with `decimals` digits after the point,
// rounded from the exact binary value, exact ties to the even digit; "." as
// decimal point, no grouping, no exponent, a leading "-" when negative.
// NaN prints as "NaN" whatever its sign bit; infinities as "inf" and "-inf".
std::string fixed(double value, int decimals);

// The list form of names: "[", each entry in double quotes, ", " between,
// "]". Inside an entry `"` and `\` get a backslash; tab, carriage return,
// line feed and NUL print as \t \r \n \0; any other non-printable character
// as \u{hex} (lower-case hex of its code point); printable non-ASCII as it
// is. A byte that is not part of valid UTF-8 prints as \u{fffd}.
std::string debug_list(std::span<const std::string> entries);

// One entry of the list form, quotes included.
std::string debug_string(std::string_view entry);

// `text` with its non-printable characters escaped as in the list form (no
// quotes added, `"` and `\` kept as they are), so that text from the network
// cannot move the cursor, recolour the terminal or forge a line.
std::string escape_non_printable(std::string_view text);

}  // namespace brenquil::console
