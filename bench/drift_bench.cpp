// detect_drift over two schemas of 10^3 to 10^7 columns each: of the expected
// columns 94 % arrive unchanged, 3 % retyped and 3 % missing, and the observed
// schema has as many new columns as are missing. Reports nanoseconds per
// column of the expected schema; building the schemas and destroying the
// report are not timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "data_etl_engine/cleaner/schema_drift_detector.hpp"
#include "scales.hpp"

namespace {

using data_etl_engine::ColumnType;
using data_etl_engine::TableSchema;

std::string column_name(std::size_t k) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "col_%07zu", k);
  return buffer;
}

std::pair<TableSchema, TableSchema> schemas(std::size_t columns) {
  std::mt19937_64 rng(5);
  TableSchema expected{"wide_table", {}};
  TableSchema observed{"wide_table", {}};
  expected.columns.reserve(columns);
  observed.columns.reserve(columns);
  for (std::size_t k = 0; k < columns; ++k) {
    const auto type = static_cast<ColumnType>(rng() % 5);
    expected.add_column(column_name(k), type);
    const auto roll = rng() % 100;
    if (roll < 3) {  // missing, replaced by a new column
      observed.add_column(column_name(columns + k), type);
    } else if (roll < 6) {  // retyped
      observed.add_column(column_name(k),
                          static_cast<ColumnType>((static_cast<unsigned>(type) + 1) % 5));
    } else {
      observed.add_column(column_name(k), type);
    }
  }
  return {std::move(expected), std::move(observed)};
}

void BM_DetectDrift(benchmark::State& state) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  const auto [expected, observed] = schemas(columns);
  double timed_seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    data_etl_engine::DriftReport report = data_etl_engine::detect_drift(expected, observed);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(report.changes.data());
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    timed_seconds += seconds;
    if (!report.is_breaking) state.SkipWithError("expected a breaking drift");
  }
  // Plain value: mean timed nanoseconds per column over all iterations.
  state.counters["ns_per_column"] =
      timed_seconds * 1e9 /
      (static_cast<double>(state.iterations()) * static_cast<double>(columns));
}

}  // namespace

BENCHMARK(BM_DetectDrift)->Apply(bench::at_engine_scales);

BENCHMARK_MAIN();
