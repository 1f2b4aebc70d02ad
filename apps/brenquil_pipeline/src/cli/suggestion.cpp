/*
 * Finds the known name closest to a mistyped word. Texts are decoded to code points first, so a
 * multi-byte character counts as one, and the best Jaro score above the threshold wins.
 */
#include "cli/suggestion.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "unicode/utf8.hpp"

namespace brenquil::cli {
namespace {

constexpr double SUGGESTION_THRESHOLD = 0.7;

// Code points of valid UTF-8 text.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    // The result is dereferenced unchecked, so the text must be valid UTF-8.
    const auto cp = *unicode::decode_utf8_at(text, pos);
    out.push_back(cp.value);
    pos += cp.length;
  }
  return out;
}

}  // namespace

double jaro_similarity(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longer = std::max(a.size(), b.size());
  // Lengths 8 and 5 give a window of 8 / 2 - 1 = 3. A longer length of 1 would wrap the unsigned
  // subtraction, hence the test.
  const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = true;
        b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  // Walks the matched characters of both texts in order. Both sides have the same number of
  // matches, so `j` cannot run past the end.
  std::size_t mismatches = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++mismatches;
    ++j;
  }
  const auto m = static_cast<double>(matches);
  // Two swapped letters make two mismatches but one transposition: "aduit" against "audit" has m =
  // 5 and t = 1, so (1 + 1 + 4/5) / 3 is about 0.93.
  const double t = static_cast<double>(mismatches) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
         3.0;
}

std::optional<std::string_view> most_similar(std::string_view word,
                                             std::span<const std::string_view> candidates) {
  const std::u32string typed = decode_utf8(word);
  std::optional<std::string_view> best;
  // Starting at the threshold lets one strict comparison reject a score of exactly 0.7 and keep
  // the earlier of two equals.
  double best_score = SUGGESTION_THRESHOLD;
  for (const std::string_view candidate : candidates) {
    const double score = jaro_similarity(typed, decode_utf8(candidate));
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace brenquil::cli
