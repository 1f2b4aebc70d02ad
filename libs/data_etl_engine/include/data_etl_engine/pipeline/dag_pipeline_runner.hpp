#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "large_pages/large_pages.hpp"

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
// The tasks form a hash map from id to task: tasks stored in place (never
// moved once added) and found through an open-addressing table of their ids.
// Nothing the runner reports depends on the order in which they are stored.
//
// Not thread-safe for concurrent writers; concurrent `execute` calls on an
// unchanged runner are safe (it only reads). Holds at most 2^32 - 2 tasks and
// 2^32 - 2 dependency entries in all; more is a fatal internal error.
class DagPipelineRunner {
 public:
  DagPipelineRunner() = default;

  // Inserts a task under `id`. If a task with that id exists, its description
  // and dependencies are replaced (the last call wins) and the task count
  // stays the same.
  void add_task(std::string id, std::string description, std::vector<std::string> dependencies);

  // Plans the tasks into stages and times the planning on the monotonic clock.
  // Leaves the runner unchanged; repeated calls give the same stages.
  [[nodiscard]] DagExecutionResult execute() const;

  // Number of tasks (distinct ids).
  [[nodiscard]] std::size_t task_count() const noexcept { return task_count_; }

  // The task stored under `id`, or nullptr. The task stays where it is while
  // the runner lives; a later add_task for the same id changes it in place.
  [[nodiscard]] const DagTask* find_task(std::string_view id) const noexcept;

 private:
  // What a slot holds besides the task number: a short id itself (its length,
  // then its bytes), or for a longer id a mark and its hash tag, so that most
  // lookups never read the task.
  using SlotKey = std::array<unsigned char, 12>;
  struct Slot {
    std::uint32_t index;  // task number; all ones when the slot is free
    SlotKey key;
  };

  [[nodiscard]] std::uint32_t find_index(std::string_view id) const noexcept;
  // The number of the task with this id and key, or all ones; needs a
  // non-empty slot table.
  [[nodiscard]] std::uint32_t find_keyed(std::string_view id, const SlotKey& key,
                                         std::uint32_t tag) const noexcept;
  void grow_index();

  // Task number i lives in chunk c = bit_width(i / 16 + 1) - 1, which holds
  // 16 << c tasks and is reserved up front, so tasks never move.
  // Large chunks and the slot table sit on large pages: planning reads both at
  // random places.
  std::vector<std::vector<DagTask, large_pages::Allocator<DagTask>>> chunks_;
  std::size_t task_count_ = 0;
  std::size_t dependency_entries_ = 0;  // sum of the tasks' dependency list sizes
  std::vector<Slot, large_pages::Allocator<Slot>> slots_;  // power-of-two size, at most 3/4 full
};

}  // namespace data_etl_engine
