/*
 * Sets up the id table and doubles it as it fills, re-slotting entries from their keys alone,
 * without reading the tasks.
 */
#include "pipeline/id_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/fatal.hpp"

namespace data_etl_engine::dag {
namespace {

constexpr std::size_t MIN_SLOTS = 16;

}  // namespace

IdTable::IdTable() : slots_(MIN_SLOTS, Slot{NO_TASK, {}}), home_shift_(home_shift_for(MIN_SLOTS)) {}

std::uint32_t IdTable::tag_of_key(const IdProbe::Key& key) noexcept {
  if (key[0] == LONG_ID) {
    std::uint32_t tag = 0;
    std::memcpy(&tag, key.data() + 1, sizeof tag);
    return tag;
  }
  // Hashing the stored bytes again gives the tag the id had when inserted.
  return tag_of(std::string_view(reinterpret_cast<const char*>(key.data() + 1), key[0]));
}

void IdTable::grow() {
  const std::size_t size = std::max(MIN_SLOTS, slots_.size() * 2);
  // Beyond 2^32 slots the shift from a 32-bit tag would be negative.
  if (size > (std::size_t{1} << 32)) {
    base::fatal_internal_error("DAG too large to plan");
  }
  auto old = std::exchange(slots_, Array<Slot>(size, Slot{NO_TASK, {}}));
  home_shift_ = home_shift_for(size);
  const std::size_t mask = size - 1;
  for (const Slot slot : old) {
    if (slot.index == NO_TASK) {
      continue;
    }
    std::size_t pos = tag_of_key(slot.key) >> home_shift_;
    // Ids are distinct, so no keys are compared; growth at the 13th id in 16 slots leaves 19 of 32
    // free.
    while (slots_[pos].index != NO_TASK) {
      pos = (pos + 1) & mask;
    }
    slots_[pos] = slot;
  }
}

}  // namespace data_etl_engine::dag
