// flush_batch of the CDC WAL streamer over 10^3 to 10^7 collected mutations
// (a third each inserts, updates and deletes, LSNs in random order). Reports
// nanoseconds per mutation; ingesting and destroying the flushed batch are not
// timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "data_etl_engine/pipeline/cdc_wal_streamer.hpp"
#include "scales.hpp"

namespace {

using data_etl_engine::CdcWalStreamer;
using data_etl_engine::WalMutation;
using data_etl_engine::WalOperation;

void fill(CdcWalStreamer& streamer, std::size_t count) {
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i < count; ++i) {
    WalMutation m;
    m.table = "orders";
    m.lsn = rng();
    m.timestamp = 1730000000 + static_cast<std::int64_t>(i);
    m.operation = static_cast<WalOperation>(i % 3);
    streamer.ingest(std::move(m));
  }
}

void BM_CdcFlushBatch(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::uint64_t total = 0;
  double timed_seconds = 0.0;
  for (auto _ : state) {
    CdcWalStreamer streamer;
    fill(streamer, count);
    const auto start = std::chrono::steady_clock::now();
    data_etl_engine::CdcFlushResult result = streamer.flush_batch();
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(result.metrics.high_watermark_lsn);
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    timed_seconds += seconds;
    total = result.metrics.total_mutations;
  }
  if (total != count) state.SkipWithError("flushed count differs from ingested count");
  // Plain value: mean timed nanoseconds per mutation over all iterations.
  state.counters["ns_per_mutation"] =
      timed_seconds * 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(count));
}

}  // namespace

BENCHMARK(BM_CdcFlushBatch)->Apply(bench::at_engine_scales);

BENCHMARK_MAIN();
