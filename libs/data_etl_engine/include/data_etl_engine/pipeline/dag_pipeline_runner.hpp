#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace data_etl_engine {

// One pipeline task: its key, a label that planning never reads, and the ids
// of the tasks that must finish before it. Dependencies may be empty, may
// repeat an id and may name an id that no task has.
struct DagTask {
  std::string id;
  std::string description;
  std::vector<std::string> dependencies;
};

// What one planning run returns; the caller owns it and its copies of the ids.
struct DagExecutionResult {
  // Stages in execution order; each stage lists task ids sorted ascending by
  // byte-wise comparison (a proper prefix first, upper case before lower).
  std::vector<std::vector<std::string>> stages;
  std::uint64_t total_tasks = 0;     // tasks in the runner
  bool is_valid_dag = true;          // every task was placed in a stage
  bool has_cycle = false;            // !is_valid_dag
  std::uint64_t stage_count = 0;     // stages.size()
  std::uint64_t tasks_executed = 0;  // sum of the stage sizes (placed tasks)
  double duration_ms = 0.01;         // planning time, never below 0.01
  bool success = true;               // same as is_valid_dag
};

// Holds named tasks with their dependencies and levels them into execution
// stages (Kahn's algorithm, level by level). A task without dependencies is in
// stage 1; any other task is in the stage right after the latest stage among
// its dependencies. A task on a cycle, one that depends on itself or on an id
// that no task has, and every task depending on one of these directly or
// indirectly, is placed in no stage; the others still are, and the result is
// then not a valid DAG.
//
// Not thread-safe for concurrent writers; concurrent `execute` calls on an
// unchanged runner are safe (it only reads).
class DagPipelineRunner {
 public:
  DagPipelineRunner() = default;

  // Inserts a task under `id`. If a task with that id exists, its description
  // and dependencies are replaced (the last call wins) and the task count
  // stays the same.
  void add_task(std::string id, std::string description, std::vector<std::string> dependencies);

  // Plans the tasks into stages and times the planning on the monotonic clock.
  // Leaves the runner unchanged; repeated calls give the same stages.
  // Stage contents never depend on the hash map's iteration order.
  [[nodiscard]] DagExecutionResult execute() const;

  // The tasks by id. Iteration order is unspecified.
  [[nodiscard]] const std::unordered_map<std::string, DagTask>& tasks() const noexcept {
    return tasks_;
  }

 private:
  std::unordered_map<std::string, DagTask> tasks_;
};

}  // namespace data_etl_engine
