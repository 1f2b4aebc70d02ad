#pragma once

#include <string>

namespace data_etl_engine {

// Compressed size as a fraction of the uncompressed size.
inline constexpr double PARQUET_SNAPPY_RATIO = 0.18;
// Storage price in US dollars per gigabyte per month.
inline constexpr double STORAGE_PRICE_PER_GB_MONTH = 0.023;

// Estimated effect of converting a bucket to Snappy-compressed Parquet.
// Nothing is rounded here; rounding is the printer's business.
struct StorageBillReport {
  std::string bucket;
  double uncompressed_gb = 0.0;
  double compressed_gb = 0.0;
  double saved_gb = 0.0;
  double reduction_pct = 0.0;
  double annual_savings_usd = 0.0;
};

// Closed-form estimate, evaluated in 64-bit floating point in this order (the
// printed digits depend on it; no contraction into fused multiply-adds):
//   compressed_gb      = PARQUET_SNAPPY_RATIO * size_gb
//   saved_gb           = size_gb - compressed_gb
//   monthly            = size_gb * STORAGE_PRICE_PER_GB_MONTH
//                        - STORAGE_PRICE_PER_GB_MONTH * compressed_gb
//   reduction_pct      = saved_gb / size_gb * 100
//   annual_savings_usd = monthly * 12
// Accepts any size: 0 gives a NaN percentage and zeros elsewhere, negative
// sizes give negative sizes and savings, NaN and infinities propagate.
// Never fails; thread-safe.
StorageBillReport compress_storage_bill(std::string bucket, double size_gb);

}  // namespace data_etl_engine
