#pragma once

// The runner's tasks, numbered in the order they were first added and stored
// in chunks that are reserved in full when they start: a task never moves once
// added, so `find_task` can hand out a pointer that stays valid and the id
// table can refer to tasks by number. Chunks double in size, so a task's chunk
// follows from its number with one bit count. Large chunks sit on large pages:
// planning reads tasks at random places.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "data_etl_engine/pipeline/dag_pipeline_runner.hpp"
#include "large_pages/large_pages.hpp"

namespace data_etl_engine::dag {

// 32-bit task numbers halve the memory traffic of planning; a graph that needs
// more is far beyond what memory holds.
using TaskIndex = std::uint32_t;
inline constexpr TaskIndex NO_TASK = std::numeric_limits<TaskIndex>::max();

// Planning's flat arrays; at scale they are large and read at random places.
template <typename T>
using Array = std::vector<T, large_pages::Allocator<T>>;

// Ends the process when `count` task numbers (or dependency entries) would
// reach the reserved values.
inline void require_index_range(std::size_t count) {
  if (count >= NO_TASK - 1) {
    base::fatal_internal_error("DAG too large to plan");
  }
}

// A hint to bring `address` into the cache.
inline void prefetch(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

class TaskChunks {
 public:
  TaskChunks() = default;
  // A copy reserves each chunk in full, as adding does, so its tasks stay put.
  TaskChunks(const TaskChunks& other) : count_(other.count_) {
    chunks_.reserve(other.chunks_.size());
    for (const Chunk& chunk : other.chunks_) {
      chunks_.emplace_back().reserve(chunk_capacity(chunks_.size() - 1));
      chunks_.back().insert(chunks_.back().end(), chunk.begin(), chunk.end());
    }
  }
  TaskChunks& operator=(const TaskChunks& other) {
    TaskChunks copy(other);
    *this = std::move(copy);
    return *this;
  }
  TaskChunks(TaskChunks&&) noexcept = default;
  TaskChunks& operator=(TaskChunks&&) noexcept = default;
  ~TaskChunks() = default;

  [[nodiscard]] std::size_t size() const noexcept { return count_; }

  [[nodiscard]] DagTask& operator[](TaskIndex index) noexcept {
    const Place at = place_of(index);
    return chunks_[at.chunk][at.offset];
  }
  [[nodiscard]] const DagTask& operator[](TaskIndex index) const noexcept {
    const Place at = place_of(index);
    return chunks_[at.chunk][at.offset];
  }

  // Stores `task` under the next number and returns that number.
  TaskIndex push_back(DagTask&& task) {
    require_index_range(count_ + 1);
    if (chunks_.empty() || chunks_.back().size() == chunk_capacity(chunks_.size() - 1)) {
      chunks_.emplace_back().reserve(chunk_capacity(chunks_.size()));
    }
    chunks_.back().push_back(std::move(task));
    return static_cast<TaskIndex>(count_++);
  }

  // Calls `visit` with each task in number order, a chunk at a time.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const Chunk& chunk : chunks_) {
      for (const DagTask& task : chunk) {
        visit(task);
      }
    }
  }

 private:
  using Chunk = std::vector<DagTask, large_pages::Allocator<DagTask>>;
  static constexpr std::size_t FIRST_CHUNK = 16;

  // Chunk c holds FIRST_CHUNK << c tasks, numbers from FIRST_CHUNK * (2^c - 1).
  static constexpr std::size_t chunk_capacity(std::size_t chunk) noexcept {
    return FIRST_CHUNK << chunk;
  }
  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };
  static constexpr Place place_of(TaskIndex index) noexcept {
    const std::size_t block = index / FIRST_CHUNK + 1;
    const auto chunk = static_cast<std::size_t>(std::bit_width(block) - 1);
    return {chunk, index - FIRST_CHUNK * ((std::size_t{1} << chunk) - 1)};
  }

  std::vector<Chunk> chunks_;
  std::size_t count_ = 0;
};

}  // namespace data_etl_engine::dag
