#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
// then not a valid DAG. Nothing the runner reports depends on the order in
// which tasks were added.
//
// Copies are independent runners. A moved-from runner holds no tasks. Not
// thread-safe for concurrent writers; concurrent `execute` calls on an
// unchanged runner are safe (it only reads). Holds at most 2^32 - 2 tasks and
// 2^32 - 2 dependency entries in all; more is a fatal internal error.
class DagPipelineRunner {
 public:
  DagPipelineRunner() noexcept;
  DagPipelineRunner(const DagPipelineRunner& other);
  DagPipelineRunner& operator=(const DagPipelineRunner& other);
  DagPipelineRunner(DagPipelineRunner&& other) noexcept;
  DagPipelineRunner& operator=(DagPipelineRunner&& other) noexcept;
  ~DagPipelineRunner();

  // Inserts a task under `id`. If a task with that id exists, its description
  // and dependencies are replaced (the last call wins) and the task count
  // stays the same.
  void add_task(std::string id, std::string description, std::vector<std::string> dependencies);

  // Plans the tasks into stages and times the planning on the monotonic clock.
  // Leaves the runner unchanged; repeated calls give the same stages.
  [[nodiscard]] DagExecutionResult execute() const;

  // Number of tasks (distinct ids).
  [[nodiscard]] std::size_t task_count() const noexcept;

  // The task stored under `id`, or nullptr. The task stays where it is while
  // the runner lives; a later add_task for the same id changes it in place.
  [[nodiscard]] const DagTask* find_task(std::string_view id) const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;  // none until the first task is added
};

}  // namespace data_etl_engine
