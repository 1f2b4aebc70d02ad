// Reference planner for the DAG benchmark: levelled Kahn's algorithm over
// interned integer ids in flat arrays, with each stage sorted by id text. It
// reads the same graph files as dag_plan_file and times its own work from the
// already-split lines: interning the ids, building the arrays, levelling and
// sorting. A dependency naming no task keeps its task (and what depends on it)
// out of every stage, as in the runner.
//
// Usage: dag_reference_kahn GRAPH_FILE

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dag_graph_file.hpp"

namespace {

struct Plan {
  std::vector<std::vector<std::uint32_t>> stages;
  std::size_t placed = 0;
};

Plan plan(const dag_bench::GraphFile& graph, std::vector<std::string_view>& names) {
  const std::size_t n = graph.task_count();
  // Intern the ids; a later line with the same id replaces the earlier one.
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(n);
  std::vector<std::size_t> line_of;
  line_of.reserve(n);
  names.clear();
  names.reserve(n);
  for (std::size_t line = 0; line < n; ++line) {
    auto [it, inserted] =
        index.try_emplace(graph.id(line), static_cast<std::uint32_t>(names.size()));
    if (inserted) {
      names.push_back(graph.id(line));
      line_of.push_back(line);
    } else {
      line_of[it->second] = line;
    }
  }
  const std::size_t tasks = names.size();

  // Resolve dependencies, count in-degrees and dependents.
  std::vector<std::uint32_t> in_degree(tasks);
  std::vector<std::uint32_t> edge_from;
  std::vector<std::uint32_t> edge_to;
  std::vector<std::uint32_t> offsets(tasks + 1, 0);
  for (std::uint32_t t = 0; t < tasks; ++t) {
    const auto deps = graph.dependencies(line_of[t]);
    in_degree[t] = static_cast<std::uint32_t>(deps.size());
    for (const std::string_view dep : deps) {
      const auto it = index.find(dep);
      if (it == index.end()) continue;  // never satisfied
      edge_from.push_back(it->second);
      edge_to.push_back(t);
      ++offsets[it->second + 1];
    }
  }
  for (std::size_t i = 0; i < tasks; ++i) offsets[i + 1] += offsets[i];
  std::vector<std::uint32_t> dependents(edge_from.size());
  std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (std::size_t e = 0; e < edge_from.size(); ++e) dependents[fill[edge_from[e]]++] = edge_to[e];

  // Level by level.
  Plan result;
  std::vector<std::uint32_t> level;
  for (std::uint32_t t = 0; t < tasks; ++t) {
    if (in_degree[t] == 0) level.push_back(t);
  }
  std::vector<std::uint32_t> next;
  while (!level.empty()) {
    next.clear();
    for (const std::uint32_t t : level) {
      for (std::uint32_t k = offsets[t]; k < offsets[t + 1]; ++k) {
        if (--in_degree[dependents[k]] == 0) next.push_back(dependents[k]);
      }
    }
    std::sort(level.begin(), level.end(),
              [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
    result.placed += level.size();
    result.stages.push_back(level);
    std::swap(level, next);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dag_reference_kahn GRAPH_FILE\n", stderr);
    return 2;
  }
  const auto graph = dag_bench::read_graph_file(argv[1]);
  if (!graph) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::string_view> names;
  const std::clock_t cpu_start = std::clock();
  const auto start = std::chrono::steady_clock::now();
  const Plan result = plan(*graph, names);
  const auto stop = std::chrono::steady_clock::now();
  const std::clock_t cpu_stop = std::clock();
  const double cpu_ms = 1000.0 * static_cast<double>(cpu_stop - cpu_start) / CLOCKS_PER_SEC;
  std::printf(
      "tasks %zu\nstages %zu\ntasks_executed %zu\nvalid %s\nplanning_ms %.3f\nplanning_cpu_ms "
      "%.3f\n",
      names.size(), result.stages.size(), result.placed,
      result.placed >= names.size() ? "true" : "false",
      std::chrono::duration<double, std::milli>(stop - start).count(), cpu_ms);
  return 0;
}
