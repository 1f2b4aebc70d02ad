#include "pipeline/id_sort.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace data_etl_engine::dag {
namespace {

using SortKey = StageSorter::SortKey;

// Tasks ahead whose record is fetched, while the shared prefix is measured
// and again while the keys are read: the stage's tasks lie at random places
// in the chunks, and a large stage no longer has its first records in the
// cache when the second pass starts.
constexpr std::size_t RECORD_AHEAD = 16;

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

}  // namespace

void StageSorter::sort(Array<TaskIndex>& stage, const TaskChunks& tasks) {
  if (stage.size() < 2) {
    return;
  }
  const std::string_view first = tasks[stage[0]].id;
  std::size_t prefix = first.size();
  for (std::size_t k = 1; k < stage.size(); ++k) {
    if (k + RECORD_AHEAD < stage.size()) {
      prefetch(&tasks[stage[k + RECORD_AHEAD]]);
    }
    const std::string_view id = tasks[stage[k]].id;
    const std::size_t limit = std::min(prefix, id.size());
    prefix = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(limit), id.begin())
            .first -
        first.begin());
  }
  keys_.clear();
  for (std::size_t k = 0; k < stage.size(); ++k) {
    if (k + RECORD_AHEAD < stage.size()) {
      prefetch(&tasks[stage[k + RECORD_AHEAD]]);
    }
    const TaskIndex task = stage[k];
    const std::string_view id = tasks[task].id;
    std::array<unsigned char, sizeof(std::uint64_t)> bytes{};
    std::memcpy(bytes.data(), id.data() + prefix, std::min(bytes.size(), id.size() - prefix));
    std::uint64_t key = 0;
    for (const unsigned char byte : bytes) {
      key = key << 8 | byte;
    }
    keys_.push_back(SortKey{key, task});
  }
  radix_sort(keys_, scratch_);
  // Equal keys: the ids agree on eight bytes after the prefix (or one is a
  // prefix of the other); whole ids decide. Ids are distinct, so an unstable
  // sort gives the one order there is.
  for (std::size_t run = 0; run < keys_.size();) {
    std::size_t end = run + 1;
    while (end < keys_.size() && keys_[end].key == keys_[run].key) {
      ++end;
    }
    if (end - run > 1) {
      std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(run),
                keys_.begin() + static_cast<std::ptrdiff_t>(end),
                [&tasks](const SortKey& a, const SortKey& b) {
                  return std::string_view(tasks[a.task].id) < std::string_view(tasks[b.task].id);
                });
    }
    run = end;
  }
  for (std::size_t k = 0; k < stage.size(); ++k) {
    stage[k] = keys_[k].task;
  }
}

}  // namespace data_etl_engine::dag
