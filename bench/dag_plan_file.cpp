// Plans a DAG graph file with the pipeline runner and prints the stage count,
// the tasks executed and the time of add_task + execute alone (reading and
// splitting the file are excluded), for comparison with other planners on the
// same file.
//
// Usage: dag_plan_file GRAPH_FILE

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cpu_times.hpp"
#include "dag_graph_file.hpp"
#include "data_etl_engine/pipeline/dag_pipeline_runner.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dag_plan_file GRAPH_FILE\n", stderr);
    return 2;
  }
  const auto graph = dag_bench::read_graph_file(argv[1]);
  if (!graph) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  data_etl_engine::DagPipelineRunner runner;
  data_etl_engine::DagExecutionResult result;
  const std::clock_t cpu_start = std::clock();
  const bench::CpuTimes split_start = bench::cpu_now();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t line = 0; line < graph->task_count(); ++line) {
    const auto deps = graph->dependencies(line);
    runner.add_task(std::string(graph->id(line)), std::string(),
                    std::vector<std::string>(deps.begin(), deps.end()));
  }
  const auto filled = std::chrono::steady_clock::now();
  result = runner.execute();
  const auto stop = std::chrono::steady_clock::now();
  const std::clock_t cpu_stop = std::clock();
  const bench::CpuTimes split_stop = bench::cpu_now();
  const double cpu_ms = 1000.0 * static_cast<double>(cpu_stop - cpu_start) / CLOCKS_PER_SEC;

  std::printf(
      "tasks %zu\nstages %llu\ntasks_executed %llu\nvalid %s\nplanning_ms %.3f\nplanning_cpu_ms "
      "%.3f\n"
      "add_task_ms %.3f\nexecute_ms %.3f\nplanning_user_ms %.1f\nplanning_system_ms %.1f\n",
      graph->task_count(), static_cast<unsigned long long>(result.stage_count),
      static_cast<unsigned long long>(result.tasks_executed),
      result.is_valid_dag ? "true" : "false",
      std::chrono::duration<double, std::milli>(stop - start).count(), cpu_ms,
      std::chrono::duration<double, std::milli>(filled - start).count(),
      std::chrono::duration<double, std::milli>(stop - filled).count(),
      split_stop.user_ms - split_start.user_ms, split_stop.system_ms - split_start.system_ms);
  return 0;
}
