/*
 * Buffers mutations as they arrive and, on each flush, turns the whole buffer into one batch with
 * per-operation counts and its LSN range, from which the metrics are then filled.
 */
#include "data_etl_engine/pipeline/cdc_wal_streamer.hpp"

#include <limits>
#include <utility>

#include "common/checked.hpp"

namespace data_etl_engine {

void CdcWalStreamer::ingest(WalMutation mutation) { pending_.push_back(std::move(mutation)); }

CdcFlushResult CdcWalStreamer::flush_batch() {
  CdcFlushResult result;
  WalBatch& batch = result.batch;
  // Leaves `pending_` empty, so the next flush starts afresh.
  batch.mutations = std::exchange(pending_, {});
  if (!batch.mutations.empty()) {
    // Starting from opposite extremes lets the first mutation set both bounds: LSNs 7, 3, 9 give 3
    // and 9, so arrival order does not matter.
    std::uint64_t min_lsn = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_lsn = 0;
    for (const WalMutation& mutation : batch.mutations) {
      min_lsn = mutation.lsn < min_lsn ? mutation.lsn : min_lsn;
      max_lsn = mutation.lsn > max_lsn ? mutation.lsn : max_lsn;
      if (mutation.operation == WalOperation::Insert) {
        checked_add(batch.inserts, 1);
      } else if (mutation.operation == WalOperation::Update) {
        checked_add(batch.updates, 1);
      } else {
        // Whatever is neither insert nor update counts here.
        checked_add(batch.deletes, 1);
      }
    }
    batch.min_lsn = min_lsn;
    batch.max_lsn = max_lsn;
    batch.total_mutations = batch.mutations.size();
  }

  CdcStreamMetrics& metrics = result.metrics;
  metrics.total_mutations = batch.total_mutations;
  metrics.inserts = batch.inserts;
  metrics.updates = batch.updates;
  metrics.deletes = batch.deletes;
  metrics.high_watermark_lsn = batch.max_lsn;
  return result;
}

}  // namespace data_etl_engine
