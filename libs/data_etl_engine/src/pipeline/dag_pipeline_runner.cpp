#include "data_etl_engine/pipeline/dag_pipeline_runner.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "data_etl_engine/common/checked.hpp"
#include "data_etl_engine/common/elapsed.hpp"

namespace data_etl_engine {
namespace {

constexpr double DURATION_FLOOR_MS = 0.01;

// Planning works on dense task numbers in flat arrays. 32-bit numbers halve
// the memory traffic; a graph that needs more is far beyond what memory holds.
using TaskIndex = std::uint32_t;
constexpr TaskIndex NO_TASK = std::numeric_limits<TaskIndex>::max();

void require_index_range(std::size_t count) {
  if (count >= NO_TASK) {
    std::fputs("internal error: DAG too large to plan\n", stderr);
    std::abort();
  }
}

// Open-addressing table from task id to task number, built once per planning
// run over views of the runner's keys (16 bytes a slot, at most 3/4 full). Ids
// are unique, so inserting never meets an equal key.
class IdIndex {
 public:
  explicit IdIndex(std::size_t count)
      : slots_(std::bit_ceil(std::max<std::size_t>(count + count / 3 + 1, 2))),
        mask_(slots_.size() - 1) {}

  void insert(std::string_view id, TaskIndex index) {
    require_index_range(id.size());
    std::size_t pos = std::hash<std::string_view>{}(id)&mask_;
    while (slots_[pos].index != NO_TASK) {
      pos = (pos + 1) & mask_;
    }
    slots_[pos] = Slot{id.data(), static_cast<TaskIndex>(id.size()), index};
  }

  // The task number of `id`, or NO_TASK when no task has it.
  [[nodiscard]] TaskIndex find(std::string_view id) const {
    std::size_t pos = std::hash<std::string_view>{}(id)&mask_;
    while (slots_[pos].index != NO_TASK) {
      const Slot& slot = slots_[pos];
      if (slot.size == id.size() && std::string_view(slot.data, slot.size) == id) {
        return slot.index;
      }
      pos = (pos + 1) & mask_;
    }
    return NO_TASK;
  }

 private:
  struct Slot {
    const char* data = nullptr;
    TaskIndex size = 0;
    TaskIndex index = NO_TASK;
  };
  std::vector<Slot> slots_;
  std::size_t mask_;
};

}  // namespace

void DagPipelineRunner::add_task(std::string id, std::string description,
                                 std::vector<std::string> dependencies) {
  auto [it, inserted] = tasks_.try_emplace(std::move(id));
  DagTask& task = it->second;
  if (inserted) {
    task.id = it->first;
  }
  task.description = std::move(description);
  task.dependencies = std::move(dependencies);
}

DagExecutionResult DagPipelineRunner::execute() const {
  const auto start = MonotonicClock::now();

  // Number the tasks in map order and index their ids.
  const std::size_t task_count = tasks_.size();
  require_index_range(task_count);
  std::vector<const DagTask*> by_index;
  by_index.reserve(task_count);
  IdIndex index_of(task_count);
  std::size_t dependency_count = 0;
  for (const auto& [id, task] : tasks_) {
    index_of.insert(id, static_cast<TaskIndex>(by_index.size()));
    by_index.push_back(&task);
    dependency_count += task.dependencies.size();
  }
  require_index_range(dependency_count);

  // Resolve every dependency entry, in task order then list order. Each entry
  // adds one to its task's in-degree, a repeated one too; an entry naming no
  // task is never satisfied, so its task is never placed.
  std::vector<TaskIndex> in_degree(task_count);
  std::vector<TaskIndex> entry_offsets(task_count + 1);
  std::vector<TaskIndex> resolved(dependency_count);
  std::vector<TaskIndex> dependents_offsets(task_count + 1, 0);
  std::size_t entry = 0;
  for (std::size_t i = 0; i < task_count; ++i) {
    entry_offsets[i] = static_cast<TaskIndex>(entry);
    const auto& dependencies = by_index[i]->dependencies;
    in_degree[i] = static_cast<TaskIndex>(dependencies.size());
    for (const std::string& dependency : dependencies) {
      const TaskIndex target = index_of.find(dependency);
      resolved[entry++] = target;
      if (target != NO_TASK) {
        ++dependents_offsets[target + 1];
      }
    }
  }
  entry_offsets[task_count] = static_cast<TaskIndex>(entry);

  // Dependents of each task in flat arrays (compressed rows).
  for (std::size_t i = 0; i < task_count; ++i) {
    dependents_offsets[i + 1] += dependents_offsets[i];
  }
  std::vector<TaskIndex> dependents(dependents_offsets[task_count]);
  {
    std::vector<TaskIndex> fill(dependents_offsets.begin(), dependents_offsets.end() - 1);
    for (std::size_t i = 0; i < task_count; ++i) {
      for (TaskIndex k = entry_offsets[i]; k < entry_offsets[i + 1]; ++k) {
        const TaskIndex target = resolved[k];
        if (target != NO_TASK) {
          dependents[fill[target]++] = static_cast<TaskIndex>(i);
        }
      }
    }
  }

  // Kahn's algorithm, one level per stage.
  std::vector<TaskIndex> level;
  for (std::size_t i = 0; i < task_count; ++i) {
    if (in_degree[i] == 0) {
      level.push_back(static_cast<TaskIndex>(i));
    }
  }
  DagExecutionResult result;
  std::uint64_t placed = 0;
  std::vector<TaskIndex> next_level;
  while (!level.empty()) {
    checked_add(placed, level.size());
    next_level.clear();
    std::vector<std::string> stage;
    stage.reserve(level.size());
    for (const TaskIndex task : level) {
      stage.push_back(by_index[task]->id);
      for (TaskIndex k = dependents_offsets[task]; k < dependents_offsets[task + 1]; ++k) {
        const TaskIndex dependent = dependents[k];
        if (--in_degree[dependent] == 0) {
          next_level.push_back(dependent);
        }
      }
    }
    // Ids within a runner are unique, so an unstable sort orders them the
    // same as a stable one. std::string compares bytes as unsigned values.
    std::sort(stage.begin(), stage.end());
    checked_add(result.tasks_executed, stage.size());
    checked_add(result.stage_count, 1);
    result.stages.push_back(std::move(stage));
    std::swap(level, next_level);
  }

  result.duration_ms = elapsed_ms(start, DURATION_FLOOR_MS);
  result.total_tasks = task_count;
  result.is_valid_dag = placed >= result.total_tasks;
  result.has_cycle = !result.is_valid_dag;
  result.success = result.is_valid_dag;
  return result;
}

}  // namespace data_etl_engine
