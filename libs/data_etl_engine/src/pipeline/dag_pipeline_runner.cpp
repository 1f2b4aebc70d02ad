#include "data_etl_engine/pipeline/dag_pipeline_runner.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>

#include "data_etl_engine/common/checked.hpp"
#include "data_etl_engine/common/elapsed.hpp"

namespace data_etl_engine {
namespace {

constexpr double DURATION_FLOOR_MS = 0.01;

// Tasks are numbered in the order they were first added. 32-bit numbers
// halve the memory traffic of planning; a graph that needs more is far beyond
// what memory holds.
using TaskIndex = std::uint32_t;
constexpr TaskIndex NO_TASK = std::numeric_limits<TaskIndex>::max();
constexpr std::size_t MIN_SLOTS = 16;
constexpr std::size_t FIRST_CHUNK = 16;

// Planning's flat arrays; at scale they are large and read at random places.
template <typename T>
using Array = std::vector<T, large_pages::Allocator<T>>;

void require_index_range(std::size_t count) {
  if (count >= NO_TASK - 1) {
    std::fputs("internal error: DAG too large to plan\n", stderr);
    std::abort();
  }
}

// 32 well-mixed bits of an id's hash. The top bits of the tag choose the home
// slot, so the tag alone re-slots an id when the table doubles, and the table
// is rebuilt in one near-sequential sweep.
std::uint32_t tag_of(std::string_view id) noexcept {
  const auto hash = static_cast<std::uint64_t>(std::hash<std::string_view>{}(id));
  return static_cast<std::uint32_t>((hash * 0x9E3779B97F4A7C15ULL) >> 32);
}

// Ids up to this length are kept in their slot; a longer one is marked there
// and compared with its task's id.
constexpr std::size_t INLINE_ID = 11;
constexpr unsigned char LONG_ID = 0xFF;
static_assert(INLINE_ID < LONG_ID);

template <typename Key>
Key key_of(std::string_view id, std::uint32_t tag) noexcept {
  static_assert(std::tuple_size_v<Key> == 1 + INLINE_ID && 1 + sizeof tag <= 1 + INLINE_ID);
  Key key{};
  if (id.size() <= INLINE_ID) {
    key[0] = static_cast<unsigned char>(id.size());
    if (!id.empty()) {
      std::memcpy(key.data() + 1, id.data(), id.size());
    }
  } else {
    key[0] = LONG_ID;
    std::memcpy(key.data() + 1, &tag, sizeof tag);
  }
  return key;
}

// The tag of the id behind a slot's key.
template <typename Key>
std::uint32_t tag_of_key(const Key& key) noexcept {
  if (key[0] == LONG_ID) {
    std::uint32_t tag = 0;
    std::memcpy(&tag, key.data() + 1, sizeof tag);
    return tag;
  }
  return tag_of(std::string_view(reinterpret_cast<const char*>(key.data() + 1), key[0]));
}

template <typename Key>
bool same_key(const Key& a, const Key& b) noexcept {
  static_assert(sizeof(Key) == sizeof(std::uint64_t) + sizeof(std::uint32_t));
  std::uint64_t a_head = 0;
  std::uint64_t b_head = 0;
  std::uint32_t a_tail = 0;
  std::uint32_t b_tail = 0;
  std::memcpy(&a_head, a.data(), sizeof a_head);
  std::memcpy(&b_head, b.data(), sizeof b_head);
  std::memcpy(&a_tail, a.data() + sizeof a_head, sizeof a_tail);
  std::memcpy(&b_tail, b.data() + sizeof b_head, sizeof b_tail);
  return a_head == b_head && a_tail == b_tail;
}

// Right shift from a tag to its home slot in a table of `slots` (a power of
// two, at most 2^32) slots.
int home_shift(std::size_t slots) noexcept { return 32 - std::countr_zero(slots); }

// The task with number `index` in the runner's chunks (const or not).
template <typename Chunks>
auto& task_in(Chunks& chunks, std::uint32_t index) noexcept {
  const std::size_t block = index / FIRST_CHUNK + 1;
  const auto chunk = static_cast<std::size_t>(std::bit_width(block) - 1);
  return chunks[chunk][index - FIRST_CHUNK * ((std::size_t{1} << chunk) - 1)];
}

// A hint to bring `address` into the cache; planning looks ids up in a large
// table at random places and overlaps those memory reads.
inline void prefetch(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// A task of a stage with the 8 bytes of its id that follow the prefix shared by
// all ids of the stage, read as a big-endian number (missing bytes as 0).
struct SortKey {
  std::uint64_t key;
  TaskIndex task;
};

// Sorts by key, least significant byte first, one counting pass for all eight
// bytes; a byte that is the same in every key costs no pass.
void radix_sort(Array<SortKey>& keys, Array<SortKey>& scratch) {
  constexpr std::size_t BYTES = sizeof(std::uint64_t);
  std::array<std::array<std::size_t, 256>, BYTES> counts{};
  for (const SortKey& k : keys) {
    for (std::size_t b = 0; b < BYTES; ++b) {
      ++counts[b][(k.key >> (8 * b)) & 0xFF];
    }
  }
  scratch.resize(keys.size());
  for (std::size_t b = 0; b < BYTES; ++b) {
    std::array<std::size_t, 256>& count = counts[b];
    if (count[(keys[0].key >> (8 * b)) & 0xFF] == keys.size()) {
      continue;
    }
    std::size_t start = 0;
    for (std::size_t& c : count) {
      start += std::exchange(c, start);
    }
    for (const SortKey& k : keys) {
      scratch[count[(k.key >> (8 * b)) & 0xFF]++] = k;
    }
    keys.swap(scratch);
  }
}

// Orders a stage's tasks by id, byte-wise (a proper prefix first). Most
// comparisons are of keys; whole ids decide only between equal keys, so the
// order is exactly that of comparing the ids. `keys` and `scratch` are
// scratch space.
template <typename Chunks>
void sort_by_id(Array<TaskIndex>& tasks, const Chunks& chunks, Array<SortKey>& keys,
                Array<SortKey>& scratch) {
  if (tasks.size() < 2) {
    return;
  }
  constexpr std::size_t AHEAD = 16;
  const std::string_view first = task_in(chunks, tasks[0]).id;
  std::size_t prefix = first.size();
  for (std::size_t k = 1; k < tasks.size(); ++k) {
    if (k + AHEAD < tasks.size()) {
      prefetch(&task_in(chunks, tasks[k + AHEAD]));
    }
    const std::string_view id = task_in(chunks, tasks[k]).id;
    const std::size_t limit = std::min(prefix, id.size());
    prefix = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(limit), id.begin())
            .first -
        first.begin());
  }
  keys.clear();
  for (const TaskIndex task : tasks) {
    const std::string_view id = task_in(chunks, task).id;
    std::array<unsigned char, sizeof(std::uint64_t)> bytes{};
    std::memcpy(bytes.data(), id.data() + prefix, std::min(bytes.size(), id.size() - prefix));
    std::uint64_t key = 0;
    for (const unsigned char byte : bytes) {
      key = key << 8 | byte;
    }
    keys.push_back(SortKey{key, task});
  }
  radix_sort(keys, scratch);
  // Equal keys: the ids agree on eight bytes after the prefix (or one is a
  // prefix of the other); whole ids decide.
  for (std::size_t run = 0; run < keys.size();) {
    std::size_t end = run + 1;
    while (end < keys.size() && keys[end].key == keys[run].key) {
      ++end;
    }
    if (end - run > 1) {
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(run),
                keys.begin() + static_cast<std::ptrdiff_t>(end),
                [&chunks](const SortKey& a, const SortKey& b) {
                  return std::string_view(task_in(chunks, a.task).id) <
                         std::string_view(task_in(chunks, b.task).id);
                });
    }
    run = end;
  }
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    tasks[k] = keys[k].task;
  }
}

}  // namespace

std::uint32_t DagPipelineRunner::find_index(std::string_view id) const noexcept {
  if (slots_.empty()) {
    return NO_TASK;
  }
  const std::uint32_t tag = tag_of(id);
  return find_keyed(id, key_of<SlotKey>(id, tag), tag);
}

std::uint32_t DagPipelineRunner::find_keyed(std::string_view id, const SlotKey& key,
                                            std::uint32_t tag) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t pos = tag >> home_shift(slots_.size());; pos = (pos + 1) & mask) {
    const Slot& slot = slots_[pos];
    if (slot.index == NO_TASK) {
      return NO_TASK;
    }
    if (same_key(slot.key, key) && (key[0] != LONG_ID || task_in(chunks_, slot.index).id == id)) {
      return slot.index;
    }
  }
}

void DagPipelineRunner::grow_index() {
  const std::size_t size = std::max(MIN_SLOTS, slots_.size() * 2);
  if (size > (std::size_t{1} << 32)) {
    std::fputs("internal error: DAG too large to plan\n", stderr);
    std::abort();
  }
  auto old = std::exchange(slots_, decltype(slots_)(size, Slot{NO_TASK, {}}));
  const std::size_t mask = size - 1;
  const int shift = home_shift(size);
  for (const Slot slot : old) {
    if (slot.index == NO_TASK) {
      continue;
    }
    std::size_t pos = tag_of_key(slot.key) >> shift;
    while (slots_[pos].index != NO_TASK) {
      pos = (pos + 1) & mask;
    }
    slots_[pos] = slot;
  }
}

const DagTask* DagPipelineRunner::find_task(std::string_view id) const noexcept {
  const TaskIndex index = find_index(id);
  return index == NO_TASK ? nullptr : &task_in(chunks_, index);
}

void DagPipelineRunner::add_task(std::string id, std::string description,
                                 std::vector<std::string> dependencies) {
  if (slots_.empty()) {
    grow_index();
  }
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = tag_of(id);
  const SlotKey key = key_of<SlotKey>(id, tag);
  std::size_t pos = tag >> home_shift(slots_.size());
  for (; slots_[pos].index != NO_TASK; pos = (pos + 1) & mask) {
    const Slot& slot = slots_[pos];
    if (same_key(slot.key, key) && (key[0] != LONG_ID || task_in(chunks_, slot.index).id == id)) {
      DagTask& task = task_in(chunks_, slot.index);
      dependency_entries_ = dependency_entries_ - task.dependencies.size() + dependencies.size();
      task.description = std::move(description);
      task.dependencies = std::move(dependencies);
      return;
    }
  }

  require_index_range(task_count_ + 1);
  const auto index = static_cast<TaskIndex>(task_count_);
  if (chunks_.empty() || chunks_.back().size() == FIRST_CHUNK << (chunks_.size() - 1)) {
    const std::size_t capacity = FIRST_CHUNK << chunks_.size();
    chunks_.emplace_back().reserve(capacity);
  }
  dependency_entries_ += dependencies.size();
  chunks_.back().push_back(DagTask{std::move(id), std::move(description), std::move(dependencies)});
  ++task_count_;
  slots_[pos] = Slot{index, key};
  if (task_count_ * 4 > slots_.size() * 3) {
    grow_index();
  }
}

DagExecutionResult DagPipelineRunner::execute() const {
  const auto start = MonotonicClock::now();
  const std::size_t task_count = task_count_;

  // Resolve every dependency entry, in task order then list order. Each entry
  // adds one to its task's in-degree, a repeated one too; an entry naming no
  // task is never satisfied, so its task is never placed.
  const std::size_t entry_count = dependency_entries_;
  require_index_range(entry_count);
  Array<TaskIndex> in_degree(task_count);
  Array<TaskIndex> resolved(entry_count);
  Array<TaskIndex> dependents_offsets(task_count + 1, 0);
  // Lookups run as a short pipeline over the entries: an entry is hashed and
  // its home slot fetched into the cache, and RESOLVE_LAG entries later, when
  // the slot has arrived, the entry is resolved.
  constexpr std::size_t RESOLVE_LAG = 8;
  constexpr std::size_t WINDOW = 2 * RESOLVE_LAG;  // a power of two above RESOLVE_LAG
  struct Pending {
    const std::string* id = nullptr;
    std::uint32_t tag = 0;
    SlotKey key{};
  };
  std::array<Pending, WINDOW> pending{};
  const int shift = slots_.empty() ? 0 : home_shift(slots_.size());
  auto resolve = [&](std::size_t entry) {
    const Pending& p = pending[entry % WINDOW];
    resolved[entry] = find_keyed(*p.id, p.key, p.tag);
  };
  std::size_t entry = 0;
  std::size_t i = 0;
  for (const auto& chunk : chunks_) {
    for (const DagTask& task : chunk) {
      in_degree[i++] = static_cast<TaskIndex>(task.dependencies.size());
      for (const std::string& dependency : task.dependencies) {
        if (entry >= RESOLVE_LAG) {
          resolve(entry - RESOLVE_LAG);
        }
        const std::uint32_t tag = tag_of(dependency);
        prefetch(&slots_[tag >> shift]);
        pending[entry % WINDOW] = Pending{&dependency, tag, key_of<SlotKey>(dependency, tag)};
        ++entry;
      }
    }
  }
  for (std::size_t k = entry > RESOLVE_LAG ? entry - RESOLVE_LAG : 0; k < entry; ++k) {
    resolve(k);
  }

  // Count each task's dependents; the counters lie at random places, so each
  // is fetched a few entries ahead.
  constexpr std::size_t COUNT_AHEAD = 16;
  for (std::size_t k = 0; k < entry_count; ++k) {
    if (k + COUNT_AHEAD < entry_count && resolved[k + COUNT_AHEAD] != NO_TASK) {
      prefetch(&dependents_offsets[resolved[k + COUNT_AHEAD] + 1]);
    }
    if (resolved[k] != NO_TASK) {
      ++dependents_offsets[resolved[k] + 1];
    }
  }

  // Dependents of each task in flat arrays (compressed rows), each list in
  // task order: offsets first mark where each list ends, and filling from the
  // last entry backwards moves them to where each list starts.
  for (std::size_t k = 0; k < task_count; ++k) {
    dependents_offsets[k + 1] += dependents_offsets[k];
  }
  Array<TaskIndex> dependents(dependents_offsets[task_count]);
  for (std::size_t k = 0; k < task_count; ++k) {
    dependents_offsets[k] = dependents_offsets[k + 1];
  }
  for (std::size_t task = task_count; task-- > 0;) {
    for (std::size_t k = in_degree[task]; k-- > 0;) {
      const TaskIndex target = resolved[--entry];
      if (target != NO_TASK) {
        dependents[--dependents_offsets[target]] = static_cast<TaskIndex>(task);
      }
    }
  }
  resolved = Array<TaskIndex>();

  // Kahn's algorithm, one level per stage.
  constexpr std::size_t LAG = 16;
  Array<SortKey> keys;
  Array<SortKey> sort_scratch;
  Array<TaskIndex> level;
  for (std::size_t task = 0; task < task_count; ++task) {
    if (in_degree[task] == 0) {
      level.push_back(static_cast<TaskIndex>(task));
    }
  }
  DagExecutionResult result;
  std::uint64_t placed = 0;
  Array<TaskIndex> next_level;
  while (!level.empty()) {
    checked_add(placed, level.size());
    next_level.clear();
    // Each task's id, dependents list and its dependents' in-degrees lie at
    // random places; fetch them ahead in three steps, each one reading what
    // the previous step brought in.
    const std::size_t size = level.size();
    for (std::size_t k = 0; k < size; ++k) {
      if (k + 2 * LAG < size) {
        prefetch(&dependents_offsets[level[k + 2 * LAG]]);
      }
      if (k + LAG < size) {
        const TaskIndex ahead = level[k + LAG];
        prefetch(dependents.data() + dependents_offsets[ahead]);
      }
      if (k + LAG / 2 < size) {
        const TaskIndex ahead = level[k + LAG / 2];
        for (TaskIndex edge = dependents_offsets[ahead]; edge < dependents_offsets[ahead + 1];
             ++edge) {
          prefetch(&in_degree[dependents[edge]]);
        }
      }
      const TaskIndex task = level[k];
      for (TaskIndex edge = dependents_offsets[task]; edge < dependents_offsets[task + 1]; ++edge) {
        const TaskIndex dependent = dependents[edge];
        if (--in_degree[dependent] == 0) {
          next_level.push_back(dependent);
        }
      }
    }
    // Ids within a runner are unique, so an unstable sort orders them the
    // same as a stable one.
    sort_by_id(level, chunks_, keys, sort_scratch);
    std::vector<std::string> stage;
    stage.reserve(level.size());
    for (const TaskIndex task : level) {
      stage.push_back(task_in(chunks_, task).id);
    }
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
