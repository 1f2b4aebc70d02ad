#include "announcement/version.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "unicode/white_space.hpp"

namespace self_update {
namespace {

std::optional<std::uint64_t> parse_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  // Catches a lone '+' and the empty piece in "1..2"; both would otherwise count as 0.
  if (piece.empty()) return std::nullopt;
  constexpr std::uint64_t MAX = UINT64_MAX;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, as unsigned arithmetic wraps silently: after 1844674407370955161
    // a final 5 fits, a 6 is rejected.
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  text = unicode::trim_unicode_whitespace(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    // A rejected piece moves later numbers forward: "1.2-rc.3" gives {1, 3}, which ranks above
    // "1.2". For the last piece dot is npos, so substr takes the rest.
    if (const auto n = parse_piece(text.substr(0, dot))) numbers.push_back(*n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool is_newer_version(std::string_view current, std::string_view available) noexcept {
  try {
    const auto cur = version_numbers(current);
    const auto avail = version_numbers(available);
    const std::size_t n = cur.size() > avail.size() ? cur.size() : avail.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t c = i < cur.size() ? cur[i] : 0;
      const std::uint64_t a = i < avail.size() ? avail[i] : 0;
      // Numeric, not textual: 1.10 is newer than 1.9.
      if (a != c) return a > c;
    }
    return false;
  } catch (...) {
    // Only allocation can fail here; a version that cannot be read is not newer.
    return false;
  }
}

}  // namespace self_update
