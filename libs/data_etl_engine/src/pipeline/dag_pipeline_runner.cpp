#include "data_etl_engine/pipeline/dag_pipeline_runner.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "common/checked.hpp"
#include "data_etl_engine/common/elapsed.hpp"
#include "pipeline/id_sort.hpp"
#include "pipeline/id_table.hpp"
#include "pipeline/task_chunks.hpp"

namespace data_etl_engine {

using dag::Array;
using dag::NO_TASK;
using dag::prefetch;
using dag::TaskIndex;

// The tasks in place and the table that finds them by id.
struct DagPipelineRunner::State {
  dag::TaskChunks tasks;
  dag::IdTable ids;
  std::size_t dependency_entries = 0;  // sum of the tasks' dependency list sizes
};

namespace {

constexpr double DURATION_FLOOR_MS = 0.01;

// Planning looks up and updates entries at random places in large arrays, so
// each loop fetches what it will need a few steps ahead. The distances below
// were tuned on graphs of 10^6 tasks; each covers about one memory latency.

// Dependency entries between hashing an id (and fetching its home slot) and
// resolving it, when the slot has arrived.
constexpr std::size_t RESOLVE_LAG = 8;
// Dependency entries ahead whose target's dependents counter is fetched.
constexpr std::size_t COUNT_AHEAD = 16;
// Tasks of a level ahead whose dependents offsets are fetched (levelling
// fetches in three steps, each reading what the step before brought in).
constexpr std::size_t OFFSETS_AHEAD = 32;
// Tasks of a level ahead whose dependents list is fetched.
constexpr std::size_t DEPENDENTS_AHEAD = 16;
// Tasks of a level ahead whose dependents' in-degree counters are fetched.
constexpr std::size_t IN_DEGREES_AHEAD = 8;
static_assert(OFFSETS_AHEAD > DEPENDENTS_AHEAD && DEPENDENTS_AHEAD > IN_DEGREES_AHEAD);

// Every dependency entry resolved, in task order then list order.
struct Resolved {
  Array<TaskIndex> in_degree;  // per task: its dependency entries
  Array<TaskIndex> targets;    // per entry: the task it names, or NO_TASK
};

// Each entry adds one to its task's in-degree, a repeated one too; an entry
// naming no task is never satisfied, so its task is never placed. Look-ups run
// as a short pipeline over the entries: an entry is hashed and its home slot
// fetched into the cache, and RESOLVE_LAG entries later it is resolved.
Resolved resolve(const dag::TaskChunks& tasks, const dag::IdTable& ids, std::size_t entry_count) {
  dag::require_index_range(entry_count);
  Resolved out{Array<TaskIndex>(tasks.size()), Array<TaskIndex>(entry_count)};
  constexpr std::size_t WINDOW = 2 * RESOLVE_LAG;  // a power of two above RESOLVE_LAG
  struct Pending {
    const std::string* id = nullptr;
    dag::IdProbe probe{};
  };
  std::array<Pending, WINDOW> pending{};
  auto resolve_entry = [&](std::size_t entry) {
    const Pending& p = pending[entry % WINDOW];
    out.targets[entry] = ids.find(*p.id, p.probe, tasks);
  };
  std::size_t entry = 0;
  std::size_t task = 0;
  tasks.for_each([&](const DagTask& t) {
    out.in_degree[task++] = static_cast<TaskIndex>(t.dependencies.size());
    for (const std::string& dependency : t.dependencies) {
      if (entry >= RESOLVE_LAG) {
        resolve_entry(entry - RESOLVE_LAG);
      }
      const dag::IdProbe probe = dag::IdTable::probe_of(dependency);
      ids.prefetch_home(probe);
      pending[entry % WINDOW] = Pending{&dependency, probe};
      ++entry;
    }
  });
  for (std::size_t k = entry > RESOLVE_LAG ? entry - RESOLVE_LAG : 0; k < entry; ++k) {
    resolve_entry(k);
  }
  return out;
}

// The dependents of each task in flat arrays (compressed rows): the
// dependents of task t are dependents[offsets[t]] to dependents[offsets[t + 1]]
// in task order.
struct Dependents {
  Array<TaskIndex> offsets;
  Array<TaskIndex> dependents;
};

// Counts each task's dependents in a pass of its own (the counters lie at
// random places, so each is fetched COUNT_AHEAD entries ahead), then fills the
// lists: offsets first mark where each list ends, and filling from the last
// entry backwards moves them to where each list starts. Consumes `targets`.
Dependents count_dependents(const Array<TaskIndex>& in_degree, Array<TaskIndex> targets) {
  const std::size_t task_count = in_degree.size();
  const std::size_t entry_count = targets.size();
  Dependents out{Array<TaskIndex>(task_count + 1, 0), {}};
  Array<TaskIndex>& offsets = out.offsets;
  for (std::size_t k = 0; k < entry_count; ++k) {
    if (k + COUNT_AHEAD < entry_count && targets[k + COUNT_AHEAD] != NO_TASK) {
      prefetch(&offsets[targets[k + COUNT_AHEAD] + 1]);
    }
    if (targets[k] != NO_TASK) {
      ++offsets[targets[k] + 1];
    }
  }
  for (std::size_t k = 0; k < task_count; ++k) {
    offsets[k + 1] += offsets[k];
  }
  out.dependents = Array<TaskIndex>(offsets[task_count]);
  for (std::size_t k = 0; k < task_count; ++k) {
    offsets[k] = offsets[k + 1];
  }
  std::size_t entry = entry_count;
  for (std::size_t task = task_count; task-- > 0;) {
    for (std::size_t k = in_degree[task]; k-- > 0;) {
      const TaskIndex target = targets[--entry];
      if (target != NO_TASK) {
        out.dependents[--offsets[target]] = static_cast<TaskIndex>(task);
      }
    }
  }
  return out;
}

// Kahn's algorithm, one level per stage, each stage sorted by id. Returns the
// number of tasks placed.
std::uint64_t level(const dag::TaskChunks& tasks, Array<TaskIndex> in_degree,
                    const Dependents& graph, DagExecutionResult& result) {
  const Array<TaskIndex>& offsets = graph.offsets;
  const Array<TaskIndex>& dependents = graph.dependents;
  dag::StageSorter sorter;
  Array<TaskIndex> current;
  for (std::size_t task = 0; task < in_degree.size(); ++task) {
    if (in_degree[task] == 0) {
      current.push_back(static_cast<TaskIndex>(task));
    }
  }
  std::uint64_t placed = 0;
  Array<TaskIndex> next;
  while (!current.empty()) {
    checked_add(placed, current.size());
    next.clear();
    const std::size_t size = current.size();
    for (std::size_t k = 0; k < size; ++k) {
      if (k + OFFSETS_AHEAD < size) {
        prefetch(&offsets[current[k + OFFSETS_AHEAD]]);
      }
      if (k + DEPENDENTS_AHEAD < size) {
        prefetch(dependents.data() + offsets[current[k + DEPENDENTS_AHEAD]]);
      }
      if (k + IN_DEGREES_AHEAD < size) {
        const TaskIndex ahead = current[k + IN_DEGREES_AHEAD];
        for (TaskIndex edge = offsets[ahead]; edge < offsets[ahead + 1]; ++edge) {
          prefetch(&in_degree[dependents[edge]]);
        }
      }
      const TaskIndex task = current[k];
      for (TaskIndex edge = offsets[task]; edge < offsets[task + 1]; ++edge) {
        const TaskIndex dependent = dependents[edge];
        if (--in_degree[dependent] == 0) {
          next.push_back(dependent);
        }
      }
    }
    sorter.sort(current, tasks);
    std::vector<std::string> stage;
    stage.reserve(current.size());
    for (const TaskIndex task : current) {
      stage.push_back(tasks[task].id);
    }
    checked_add(result.tasks_executed, stage.size());
    checked_add(result.stage_count, 1);
    result.stages.push_back(std::move(stage));
    std::swap(current, next);
  }
  return placed;
}

}  // namespace

DagPipelineRunner::DagPipelineRunner() noexcept = default;
DagPipelineRunner::DagPipelineRunner(const DagPipelineRunner& other)
    : state_(other.state_ ? std::make_unique<State>(*other.state_) : nullptr) {}
DagPipelineRunner& DagPipelineRunner::operator=(const DagPipelineRunner& other) {
  if (this != &other) {
    DagPipelineRunner copy(other);
    state_ = std::move(copy.state_);
  }
  return *this;
}
DagPipelineRunner::DagPipelineRunner(DagPipelineRunner&& other) noexcept = default;
DagPipelineRunner& DagPipelineRunner::operator=(DagPipelineRunner&& other) noexcept = default;
DagPipelineRunner::~DagPipelineRunner() = default;

std::size_t DagPipelineRunner::task_count() const noexcept {
  return state_ ? state_->tasks.size() : 0;
}

const DagTask* DagPipelineRunner::find_task(std::string_view id) const noexcept {
  if (!state_) {
    return nullptr;
  }
  const TaskIndex index = state_->ids.find(id, dag::IdTable::probe_of(id), state_->tasks);
  return index == NO_TASK ? nullptr : &state_->tasks[index];
}

void DagPipelineRunner::add_task(std::string id, std::string description,
                                 std::vector<std::string> dependencies) {
  if (!state_) {
    state_ = std::make_unique<State>();
  }
  State& s = *state_;
  const dag::IdProbe probe = dag::IdTable::probe_of(id);
  const std::size_t pos = s.ids.locate(id, probe, s.tasks);
  if (const TaskIndex existing = s.ids.index_at(pos); existing != NO_TASK) {
    DagTask& task = s.tasks[existing];
    s.dependency_entries = s.dependency_entries - task.dependencies.size() + dependencies.size();
    task.description = std::move(description);
    task.dependencies = std::move(dependencies);
    return;
  }
  const std::size_t entries = dependencies.size();
  const TaskIndex index =
      s.tasks.push_back(DagTask{std::move(id), std::move(description), std::move(dependencies)});
  s.dependency_entries += entries;
  s.ids.insert_at(pos, probe, index);
}

DagExecutionResult DagPipelineRunner::execute() const {
  const auto start = MonotonicClock::now();
  DagExecutionResult result;
  std::uint64_t placed = 0;
  if (state_) {
    Resolved resolved = resolve(state_->tasks, state_->ids, state_->dependency_entries);
    const Dependents graph = count_dependents(resolved.in_degree, std::move(resolved.targets));
    placed = level(state_->tasks, std::move(resolved.in_degree), graph, result);
  }
  result.duration_ms = elapsed_ms(start, DURATION_FLOOR_MS);
  result.total_tasks = task_count();
  result.is_valid_dag = placed >= result.total_tasks;
  result.has_cycle = !result.is_valid_dag;
  result.success = result.is_valid_dag;
  return result;
}

}  // namespace data_etl_engine
