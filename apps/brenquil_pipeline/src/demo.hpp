#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brenquil {

// The size estimate of the demonstration's vector embeddings compressor.
struct EmbeddingCompressionReport {
  std::string model;
  std::uint64_t dimension = 0;         // components per vector
  std::uint64_t vector_count = 0;      // number of vectors
  std::uint64_t compressed_bytes = 0;  // two bytes per component
};

// Estimates the storage of `vectors` at two bytes per component. The
// component values are not read. `dimension` is the length of the first
// vector (0 for an empty list). Vectors of unequal lengths are not refused:
// `compressed_bytes` counts the components of every vector, so it equals
// vector_count x dimension x 2 when the lengths agree. The byte count
// saturates at the largest unsigned 64-bit value instead of wrapping.
EmbeddingCompressionReport compress_embeddings(std::string model,
                                               std::span<const std::vector<float>> vectors);

// Prints the combined demonstration: the banner, six numbered sections with
// one summary line each, and the closing verdict.
void run_demo();

}  // namespace brenquil
