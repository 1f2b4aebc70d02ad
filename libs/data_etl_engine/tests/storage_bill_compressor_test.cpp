#include "data_etl_engine/storage/storage_bill_compressor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using data_etl_engine::compress_storage_bill;

// Expected values are the exact doubles that the documented order of
// operations yields in IEEE binary64 with round-to-nearest and no fused
// multiply-add (computed independently and written as shortest round-trip
// literals), so every comparison is exact.
TEST(StorageBillCompressor, FiguresFollowTheOrderOfOperationsExactly) {
  struct Case {
    double size_gb;
    double compressed_gb;
    double saved_gb;
    double reduction_pct;
    double annual_savings_usd;
  };
  const std::vector<Case> cases = {
      {1.0, 0.18, 0.8200000000000001, 82.0, 0.22632000000000002},
      {3.0, 0.54, 2.46, 82.0, 0.67896},
      {1000.0, 180.0, 820.0, 82.0, 226.32},
      {2500.0, 450.0, 2050.0, 82.0, 565.8},
      {12.34, 2.2212, 10.1188, 82.0, 2.7927888000000003},
      {-100.0, -18.0, -82.0, 82.0, -22.631999999999998},
      {1000000.0, 180000.0, 820000.0, 82.0, 226320.0},
  };
  for (const Case& c : cases) {
    const auto r = compress_storage_bill("b", c.size_gb);
    EXPECT_EQ(r.uncompressed_gb, c.size_gb) << c.size_gb;
    EXPECT_EQ(r.compressed_gb, c.compressed_gb) << c.size_gb;
    EXPECT_EQ(r.saved_gb, c.saved_gb) << c.size_gb;
    EXPECT_EQ(r.reduction_pct, c.reduction_pct) << c.size_gb;
    EXPECT_EQ(r.annual_savings_usd, c.annual_savings_usd) << c.size_gb;
  }
}

TEST(StorageBillCompressor, ZeroSizeGivesNanPercentageAndZeros) {
  const auto r = compress_storage_bill("empty bucket", 0.0);
  EXPECT_EQ(r.bucket, "empty bucket");
  EXPECT_EQ(r.uncompressed_gb, 0.0);
  EXPECT_EQ(r.compressed_gb, 0.0);
  EXPECT_EQ(r.saved_gb, 0.0);
  EXPECT_TRUE(std::isnan(r.reduction_pct));
  EXPECT_EQ(r.annual_savings_usd, 0.0);
}

TEST(StorageBillCompressor, NonFiniteSizesPropagate) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto nan_r = compress_storage_bill("b", std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(nan_r.uncompressed_gb));
  EXPECT_TRUE(std::isnan(nan_r.compressed_gb));
  EXPECT_TRUE(std::isnan(nan_r.saved_gb));
  EXPECT_TRUE(std::isnan(nan_r.reduction_pct));
  EXPECT_TRUE(std::isnan(nan_r.annual_savings_usd));

  // inf - 0.18 * inf is inf - inf: the saved size, the percentage and the
  // savings are not numbers; only the sizes stay infinite.
  const auto inf_r = compress_storage_bill("b", inf);
  EXPECT_EQ(inf_r.uncompressed_gb, inf);
  EXPECT_EQ(inf_r.compressed_gb, inf);
  EXPECT_TRUE(std::isnan(inf_r.saved_gb));
  EXPECT_TRUE(std::isnan(inf_r.reduction_pct));
  EXPECT_TRUE(std::isnan(inf_r.annual_savings_usd));

  const auto neg_r = compress_storage_bill("b", -inf);
  EXPECT_EQ(neg_r.uncompressed_gb, -inf);
  EXPECT_EQ(neg_r.compressed_gb, -inf);
  EXPECT_TRUE(std::isnan(neg_r.saved_gb));
  EXPECT_TRUE(std::isnan(neg_r.annual_savings_usd));
}

TEST(StorageBillCompressor, BucketIsCopiedUnchanged) {
  EXPECT_EQ(compress_storage_bill("données froides 🧊", 1.0).bucket, "données froides 🧊");
}

}  // namespace
