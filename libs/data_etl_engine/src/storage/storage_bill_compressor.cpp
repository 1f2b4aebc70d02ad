#include "data_etl_engine/storage/storage_bill_compressor.hpp"

#include <utility>

namespace data_etl_engine {

StorageBillReport compress_storage_bill(std::string bucket, double size_gb) {
  // Each step is a separate rounding in this exact order; reordering or
  // fusing them changes the last digits that reach the report.
  const double compressed_gb = PARQUET_SNAPPY_RATIO * size_gb;
  const double saved_gb = size_gb - compressed_gb;
  const double current_monthly_usd = size_gb * STORAGE_PRICE_PER_GB_MONTH;
  const double converted_monthly_usd = STORAGE_PRICE_PER_GB_MONTH * compressed_gb;
  const double monthly_savings_usd = current_monthly_usd - converted_monthly_usd;
  const double reduction_pct = (saved_gb / size_gb) * 100.0;
  const double annual_savings_usd = monthly_savings_usd * 12.0;
  return StorageBillReport{
      .bucket = std::move(bucket),
      .uncompressed_gb = size_gb,
      .compressed_gb = compressed_gb,
      .saved_gb = saved_gb,
      .reduction_pct = reduction_pct,
      .annual_savings_usd = annual_savings_usd,
  };
}

}  // namespace data_etl_engine
