#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace data_etl_engine {

// Kind of change captured from a write-ahead log.
enum class WalOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2 };

// One captured change. Row images are JSON text carried as they come, never
// parsed; `table` and `timestamp` are carried and read by nothing here.
struct WalMutation {
  std::string table;
  std::optional<std::string> before;  // absent for an insert
  std::optional<std::string> after;
  std::uint64_t lsn = 0;       // log sequence number
  std::int64_t timestamp = 0;  // Unix seconds
  WalOperation operation = WalOperation::Insert;
};

// The flushed mutations, in collection order, with their LSN range and counts.
struct WalBatch {
  std::vector<WalMutation> mutations;
  std::uint64_t min_lsn = 0;
  std::uint64_t max_lsn = 0;
  std::uint64_t total_mutations = 0;
  std::uint64_t inserts = 0;
  std::uint64_t updates = 0;
  std::uint64_t deletes = 0;
};

// The batch's counts and its high watermark (the largest LSN in the batch,
// wherever it stands in it).
struct CdcStreamMetrics {
  std::uint64_t total_mutations = 0;
  std::uint64_t inserts = 0;
  std::uint64_t updates = 0;
  std::uint64_t deletes = 0;
  std::uint64_t high_watermark_lsn = 0;
};

// What a flush returns; the caller owns it.
struct CdcFlushResult {
  WalBatch batch;
  CdcStreamMetrics metrics;
};

// Collects mutations until flushed. Nothing here fails. Not thread-safe.
class CdcWalStreamer {
 public:
  CdcWalStreamer() = default;

  // Appends one mutation to the pending list, taking ownership.
  void ingest(WalMutation mutation);

  // Takes every pending mutation out of the streamer (which is left empty and
  // can collect again) and computes counts and LSN range from them. An empty
  // batch reports 0 for every count and LSN. Counts follow `operation` only:
  // Insert and Update count as such, any other value counts as a delete. LSNs
  // compare as unsigned 64-bit numbers.
  [[nodiscard]] CdcFlushResult flush_batch();

  // Number of mutations collected since the last flush.
  [[nodiscard]] std::size_t pending_count() const noexcept { return pending_.size(); }

 private:
  std::vector<WalMutation> pending_;
};

}  // namespace data_etl_engine
