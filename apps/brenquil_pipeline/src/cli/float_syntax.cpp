#include "cli/float_syntax.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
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

// Decimal exponent of the leading significant digit of an unsigned decimal
// literal with at least one non-zero digit (1e3 -> 3, 0.05 -> -2). The
// exponent part saturates far beyond the range of a double: only the sign of
// the result is used.
std::int64_t leading_digit_exponent(std::string_view literal) {
  constexpr std::int64_t EXPONENT_LIMIT = std::int64_t{1} << 40;
  const std::size_t int_digits = count_digits(literal, 0);
  const std::size_t first_int = literal.substr(0, int_digits).find_first_not_of('0');
  std::size_t i = int_digits;
  std::int64_t position = 0;
  if (first_int != std::string_view::npos) {
    position = static_cast<std::int64_t>(int_digits - first_int) - 1;
  }
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    const std::size_t frac_digits = count_digits(literal, i);
    const std::size_t first_frac = literal.substr(i, frac_digits).find_first_not_of('0');
    if (first_int == std::string_view::npos && first_frac != std::string_view::npos) {
      position = -static_cast<std::int64_t>(first_frac) - 1;
    }
    i += frac_digits;
  }
  std::int64_t exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = literal[i] == '-';
    if (literal[i] == '+' || literal[i] == '-') ++i;
    for (; i < literal.size(); ++i) {
      exponent = std::min(exponent * 10 + (literal[i] - '0'), EXPONENT_LIMIT);
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent;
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

  double value = 0.0;
  const char* const end = body.data() + body.size();
  const auto [ptr, ec] = std::from_chars(body.data(), end, value);
  if (ec == std::errc::result_out_of_range) {
    value = leading_digit_exponent(body) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{} || ptr != end) {
    return std::unexpected(INVALID_FLOAT);  // the grammar above admits nothing else
  }
  return with_sign(value);
}

}  // namespace brenquil::cli
