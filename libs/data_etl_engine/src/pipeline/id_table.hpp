#pragma once

// Finds a task's number from its id: an open-addressing table (linear
// probing, power-of-two size, at most 3/4 full) of slots that hold a task
// number and a 12-byte key. An id of up to 11 bytes is kept in its slot
// itself, so resolving a short id reads one slot and never the task; a longer
// id keeps a mark and its hash tag there and is compared with the task's id
// only when the tags agree. The hashing is split from the probing so that
// planning can hash an id, fetch its home slot and probe a few ids later,
// overlapping the memory reads of many look-ups.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "pipeline/task_chunks.hpp"

namespace data_etl_engine::dag {

// An id's hash tag and slot key, computed once per look-up.
struct IdProbe {
  using Key = std::array<unsigned char, 12>;

  std::uint32_t tag;
  Key key;
};

class IdTable {
 public:
  // An empty table with room for a few ids; the table is never without slots.
  IdTable();

  [[nodiscard]] static IdProbe probe_of(std::string_view id) noexcept {
    const std::uint32_t tag = tag_of(id);
    return {tag, key_of(id, tag)};
  }

  // Brings the home slot of `probe` into the cache ahead of `find`.
  void prefetch_home(const IdProbe& probe) const noexcept {
    prefetch(&slots_[probe.tag >> home_shift_]);
  }

  // The position of the slot holding `id` (whose probe is `probe`; `tasks`
  // holds the ids behind the numbers), or else of the free slot where it
  // would go.
  [[nodiscard]] std::size_t locate(std::string_view id, const IdProbe& probe,
                                   const TaskChunks& tasks) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t pos = probe.tag >> home_shift_;; pos = (pos + 1) & mask) {
      const Slot& slot = slots_[pos];
      if (slot.index == NO_TASK || (same_key(slot.key, probe.key) &&
                                    (probe.key[0] != LONG_ID || tasks[slot.index].id == id))) {
        return pos;
      }
    }
  }

  // The task number in the slot at `pos`, or NO_TASK for a free slot.
  [[nodiscard]] TaskIndex index_at(std::size_t pos) const noexcept { return slots_[pos].index; }

  // The number of the task with this id, or NO_TASK.
  [[nodiscard]] TaskIndex find(std::string_view id, const IdProbe& probe,
                               const TaskChunks& tasks) const noexcept {
    return index_at(locate(id, probe, tasks));
  }

  // Fills the free slot at `pos` (from `locate` with `probe`, no insertion
  // since) with task `index`; the table may grow, which moves slots.
  void insert_at(std::size_t pos, const IdProbe& probe, TaskIndex index) {
    slots_[pos] = Slot{index, probe.key};
    if (++count_ * 4 > slots_.size() * 3) {
      grow();
    }
  }

 private:
  struct Slot {
    TaskIndex index;  // NO_TASK when the slot is free
    IdProbe::Key key;
  };

  // Ids up to INLINE_ID bytes are kept in their slot; a longer one is marked
  // with LONG_ID in the first byte and its tag follows.
  static constexpr std::size_t INLINE_ID = 11;
  static constexpr unsigned char LONG_ID = 0xFF;
  static_assert(INLINE_ID < LONG_ID && std::tuple_size_v<IdProbe::Key> == 1 + INLINE_ID);

  // 32 well-mixed bits of an id's hash. The top bits of the tag choose the
  // home slot, so the tag alone re-slots an id when the table doubles, and the
  // table is rebuilt in one near-sequential sweep.
  [[nodiscard]] static std::uint32_t tag_of(std::string_view id) noexcept {
    const auto hash = static_cast<std::uint64_t>(std::hash<std::string_view>{}(id));
    return static_cast<std::uint32_t>((hash * 0x9E3779B97F4A7C15ULL) >> 32);
  }

  [[nodiscard]] static IdProbe::Key key_of(std::string_view id, std::uint32_t tag) noexcept {
    static_assert(1 + sizeof tag <= 1 + INLINE_ID);
    IdProbe::Key key{};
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
  [[nodiscard]] static std::uint32_t tag_of_key(const IdProbe::Key& key) noexcept;

  [[nodiscard]] static bool same_key(const IdProbe::Key& a, const IdProbe::Key& b) noexcept {
    static_assert(sizeof(IdProbe::Key) == sizeof(std::uint64_t) + sizeof(std::uint32_t));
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
  [[nodiscard]] static int home_shift_for(std::size_t slots) noexcept {
    return 32 - std::countr_zero(slots);
  }

  // Doubles the table and re-slots every id.
  void grow();

  Array<Slot> slots_;
  int home_shift_ = 0;
  std::size_t count_ = 0;  // filled slots
};

}  // namespace data_etl_engine::dag
