// add_task + execute of the DAG pipeline runner on layered random DAGs of 10^3
// to 10^6 tasks (100 layers, two dependencies per task outside the first
// layer, ids like "task_000123" in random order). Reports nanoseconds per task;
// building the task list and destroying runner and result are not timed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data_etl_engine/pipeline/dag_pipeline_runner.hpp"

namespace {

struct TaskSpec {
  std::string id;
  std::vector<std::string> dependencies;
};

// Positions in the shuffled `ids` are cut into layers, and each dependency points to a lower
// layer, so no cycle can form. The fixed seed makes the graph repeatable. `tasks` must be at least
// `layers`, or some layers are empty and `pick` gets an empty range.
std::vector<TaskSpec> layered_dag(std::size_t tasks, std::size_t layers) {
  std::mt19937_64 rng(13);
  std::vector<std::size_t> numbers(tasks);
  for (std::size_t i = 0; i < tasks; ++i) numbers[i] = i;
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::vector<std::string> ids;
  ids.reserve(tasks);
  for (const std::size_t k : numbers) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "task_%06zu", k);
    ids.emplace_back(buffer);
  }
  // First position of a layer: with 1000 tasks and 100 layers, layer 3 covers 30 to 39.
  // Multiplying before dividing spreads any remainder and makes the last bound equal `tasks`.
  auto bound = [&](std::size_t layer) { return tasks * layer / layers; };
  // `hi` is exclusive, so `lo` must be below it.
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi - 1)(rng);
  };
  std::vector<TaskSpec> specs;
  specs.reserve(tasks);
  for (std::size_t layer = 0; layer < layers; ++layer) {
    for (std::size_t pos = bound(layer); pos < bound(layer + 1); ++pos) {
      TaskSpec spec{ids[pos], {}};
      if (layer > 0) {
        // One dependency in the layer directly before puts each task exactly one level deeper, so
        // the graph's depth equals `layers`.
        const std::size_t near = pick(bound(layer - 1), bound(layer));
        std::size_t far = pick(0, bound(layer));
        while (far == near) far = pick(0, bound(layer));
        spec.dependencies = {ids[near], ids[far]};
      }
      specs.push_back(std::move(spec));
    }
  }
  // Tasks may now be added before the ones they depend on.
  std::shuffle(specs.begin(), specs.end(), rng);
  return specs;
}

// Builds each size once, as the library may call the benchmark function repeatedly while settling
// on an iteration count. Map nodes do not move, so returned references survive later insertions.
const std::vector<TaskSpec>& cached_dag(std::size_t tasks) {
  static std::map<std::size_t, std::vector<TaskSpec>> cache;
  auto it = cache.find(tasks);
  if (it == cache.end()) it = cache.emplace(tasks, layered_dag(tasks, 100)).first;
  return it->second;
}

void BM_DagAddAndExecute(benchmark::State& state) {
  const auto tasks = static_cast<std::size_t>(state.range(0));
  const std::vector<TaskSpec>& specs = cached_dag(tasks);
  std::uint64_t stages = 0;
  double timed_seconds = 0.0;
  for (auto _ : state) {
    // Declared outside the timed span and fresh for each iteration, so no tasks carry over.
    data_etl_engine::DagPipelineRunner runner;
    const auto start = std::chrono::steady_clock::now();
    for (const TaskSpec& spec : specs) runner.add_task(spec.id, std::string(), spec.dependencies);
    data_etl_engine::DagExecutionResult result = runner.execute();
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    timed_seconds += seconds;
    stages = result.stage_count;
    if (!result.is_valid_dag) state.SkipWithError("generated graph is not a DAG");
  }
  state.counters["stages"] = static_cast<double>(stages);
  // Plain value: mean timed nanoseconds per task over all iterations.
  state.counters["ns_per_task"] =
      timed_seconds * 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(tasks));
}

}  // namespace

// The sizes are 1000, 10000, 100000 and 1000000; manual time makes the library use the seconds
// given to `SetIterationTime`.
BENCHMARK(BM_DagAddAndExecute)
    ->RangeMultiplier(10)
    ->Range(1'000, 1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
