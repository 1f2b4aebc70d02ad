#pragma once

#include <expected>
#include <string_view>

namespace brenquil::cli {

// Reads a float option value. The syntax is decimal only: an optional sign,
// then "inf", "infinity" or "nan" in any letter case, or digits with an
// optional fraction (or a fraction alone) and an optional exponent; nothing
// else, no spaces. Values beyond the range of a double become infinite,
// values below it zero, keeping the sign. The error is the message that ends
// the command line's error ("invalid float literal", or the one for an empty
// text).
[[nodiscard]] std::expected<double, std::string_view> parse_float(std::string_view text);

}  // namespace brenquil::cli
