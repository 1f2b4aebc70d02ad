#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace brenquil::cli {

// Jaro similarity of two code point sequences: 1.0 for equal texts, 0.0 when
// they share nothing (or exactly one is empty).
double jaro_similarity(std::u32string_view a, std::u32string_view b);

// The candidate most similar to `word`, compared code point by code point, if
// its similarity is above 0.7; ties go to the earlier candidate. `word` and
// the candidates are valid UTF-8.
std::optional<std::string_view> most_similar(std::string_view word,
                                             std::span<const std::string_view> candidates);

}  // namespace brenquil::cli
