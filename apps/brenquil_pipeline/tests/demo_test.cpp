/*
 * Checks that compress_embeddings passes the model name through and reports the dimension, the
 * number of vectors and a size of two bytes per component.
 */
#include "demo.hpp"

#include <gtest/gtest.h>

namespace {

using brenquil::compress_embeddings;

TEST(CompressEmbeddings, SizesAtTwoBytesPerComponent) {
  using Vs = std::vector<std::vector<float>>;
  // The dimension is that of the first vector, but the size counts what each vector holds: lengths
  // 3 and 5 give dimension 3 and (3 + 5) * 2 = 16 bytes, not 3 * 2 * 2 = 12.
  const struct {
    Vs vectors;
    std::uint64_t dimension, count, bytes;
  } cases[] = {
      {Vs{std::vector<float>(384, 0.1F)}, 384, 1, 768},
      {Vs(2, std::vector<float>(384, 0.1F)), 384, 2, 1536},
      {Vs{std::vector<float>(768, 0.5F)}, 768, 1, 1536},
      {Vs{}, 0, 0, 0},
      {Vs{std::vector<float>{}}, 0, 1, 0},
      {Vs{std::vector<float>(3), std::vector<float>(5)}, 3, 2, 16},  // unequal: every component
  };
  for (const auto& c : cases) {
    const auto r = compress_embeddings("bge_small", c.vectors);
    EXPECT_EQ(r.model, "bge_small");
    EXPECT_EQ(r.dimension, c.dimension) << c.vectors.size() << " vectors";
    EXPECT_EQ(r.vector_count, c.count) << c.vectors.size() << " vectors";
    EXPECT_EQ(r.compressed_bytes, c.bytes) << c.vectors.size() << " vectors";
  }
}

}  // namespace
