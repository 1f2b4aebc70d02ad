#include "cli/float_syntax.hpp"

#include <fast_float/fast_float.h>

#include <cstddef>
#include <limits>
#include <system_error>

#include "base/ascii.hpp"

namespace brenquil::cli {
namespace {

constexpr std::string_view EMPTY_FLOAT = "cannot parse float from empty string";
constexpr std::string_view INVALID_FLOAT = "invalid float literal";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i - from;
}

}  // namespace

std::expected<double, std::string_view> parse_float(std::string_view text) {
  if (text.empty()) return std::unexpected(EMPTY_FLOAT);
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const auto with_sign = [negative](double v) { return negative ? -v : v; };
  if (base::equal_ignoring_ascii_case(body, "inf") ||
      base::equal_ignoring_ascii_case(body, "infinity")) {
    return with_sign(std::numeric_limits<double>::infinity());
  }
  if (base::equal_ignoring_ascii_case(body, "nan")) {
    return with_sign(std::numeric_limits<double>::quiet_NaN());
  }

  std::size_t i = 0;
  const std::size_t int_digits = count_digits(body, i);
  i += int_digits;
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    frac_digits = count_digits(body, i);
    i += frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::unexpected(INVALID_FLOAT);
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exp_digits = count_digits(body, i);
    if (exp_digits == 0) return std::unexpected(INVALID_FLOAT);
    i += exp_digits;
  }
  if (i != body.size()) return std::unexpected(INVALID_FLOAT);

  // The nearest double, infinity beyond the largest and zero below the
  // smallest. fast_float rather than std::from_chars: libstdc++'s version
  // asks the floating-point environment for its rounding mode, which ties
  // the program to libm and costs every start the loading of that library;
  // this program never leaves the default rounding.
  double value = 0.0;
  const char* const end = body.data() + body.size();
  const auto [ptr, ec] = fast_float::from_chars(body.data(), end, value);
  if (ec != std::errc{} || ptr != end) {
    return std::unexpected(INVALID_FLOAT);  // the grammar above admits nothing else
  }
  return with_sign(value);
}

}  // namespace brenquil::cli
