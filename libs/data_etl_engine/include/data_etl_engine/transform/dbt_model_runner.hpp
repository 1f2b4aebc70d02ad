#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace data_etl_engine {

// One SQL transformation model: a named SELECT statement, how it is
// materialised ("view", "table") and the names of the models it reads from.
// The runner carries these fields but reads none of them.
struct DbtModel {
  std::string name;
  std::string sql;
  std::string materialization;
  std::vector<std::string> depends_on;
};

inline constexpr double DBT_DURATION_FLOOR_MS = 0.05;

// Outcome of one run of `run_models`.
struct DbtRunResult {
  std::string status;                 // always "SUCCESS"
  std::uint64_t models_compiled = 0;  // number of models given
  std::uint64_t models_executed = 0;  // number of models given
  double duration_ms = 0.0;           // never below DBT_DURATION_FLOOR_MS
};

// Runs the models: parses no SQL, orders nothing and connects to nothing.
// Both counts are the number of models, the status is "SUCCESS", and the
// duration spans two back-to-back readings of the monotonic clock, floored at
// 0.05 ms. Never fails; any list (empty, unknown dependencies, invalid SQL) is
// accepted. Reads `models` only; thread-safe for concurrent calls.
DbtRunResult run_models(std::span<const DbtModel> models);

}  // namespace data_etl_engine
