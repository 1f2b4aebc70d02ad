#pragma once

// The texts of syslog entries, side by side in large shared blocks. A pass
// over millions of lines would otherwise make one small allocation per line;
// here an arena places the texts in blocks that double in size (on large
// pages once they are large), and each entry holds one counted reference to
// its block.
//
// Counting each entry with an atomic operation as it is placed would cost as
// much as the copy of its text, so a block starts with its references paid in
// advance: one per character it can hold (every text takes at least one) and
// one more for the arena. Each entry placed takes one of them; when the arena
// moves on to another block or ends, it gives back all it still holds in one
// operation. The arena holds at least one reference for as long as it uses
// the block, so an entry may be destroyed at any time, before or after the
// arena, on any thread.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <new>
#include <string_view>

#include "data_etl_engine/logs/syslog_sniffer.hpp"
#include "large_pages/large_pages.hpp"

namespace data_etl_engine {

// A reference count, the size of the allocation, then the texts.
struct SyslogEntry::TextBlock {
  using Unit = std::max_align_t;

  std::atomic<std::size_t> references;
  std::size_t units;  // of Unit, header included

  [[nodiscard]] char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
  [[nodiscard]] std::size_t capacity() const noexcept {
    return units * sizeof(Unit) - sizeof(TextBlock);
  }

  // References a new block starts with: one per character, one for the arena.
  [[nodiscard]] std::size_t prepaid() const noexcept { return capacity() + 1; }

  // A block with room for at least `chars` characters, holding its prepaid
  // references.
  static TextBlock* create(std::size_t chars) {
    if (chars > std::numeric_limits<std::size_t>::max() - sizeof(TextBlock) - sizeof(Unit)) {
      throw std::bad_alloc();
    }
    const std::size_t units = (sizeof(TextBlock) + chars + sizeof(Unit) - 1) / sizeof(Unit);
    Unit* memory = large_pages::Allocator<Unit>{}.allocate(units);
    auto* block = ::new (static_cast<void*>(memory)) TextBlock{{0}, units};
    block->references.store(block->prepaid(), std::memory_order_relaxed);
    return block;
  }

  void acquire() noexcept { references.fetch_add(1, std::memory_order_relaxed); }

  // Gives back `count` references; the one that gives back the last frees the
  // block.
  static void release(TextBlock* block, std::size_t count) noexcept {
    if (block->references.fetch_sub(count, std::memory_order_acq_rel) == count) {
      const std::size_t units = block->units;
      block->~TextBlock();
      large_pages::Allocator<Unit>{}.deallocate(reinterpret_cast<Unit*>(block), units);
    }
  }
};

// Places the texts of many entries side by side and makes the entries.
class SyslogTextArena {
 public:
  // The first block holds at least `first_block` characters; later ones
  // double in size.
  explicit SyslogTextArena(std::size_t first_block) noexcept : next_block_(first_block) {}
  SyslogTextArena(const SyslogTextArena&) = delete;
  SyslogTextArena& operator=(const SyslogTextArena&) = delete;
  ~SyslogTextArena() { retire(); }

  // The entry of one line, as `parse_syslog_line` makes it, its text in the
  // arena's current block.
  SyslogEntry make_entry(std::string_view line);

 private:
  // Blocks double up to LAST_BLOCK characters; a text too large for the next
  // block gets one of its own size.
  static constexpr std::size_t LAST_BLOCK = std::size_t{64} << 20;

  struct Placement {
    SyslogEntry::TextBlock* block;  // with one reference for the entry
    char* text;
  };

  // Room for `size` characters (at least one) and a reference to their block.
  Placement place(std::size_t size) {
    if (block_ == nullptr || size > left_ || unspent_ == 1) {
      retire();
      block_ = SyslogEntry::TextBlock::create(std::max(size, next_block_));
      unspent_ = block_->prepaid();
      next_block_ = std::min(next_block_, LAST_BLOCK / 2) * 2;
      next_ = block_->chars();
      left_ = block_->capacity();
    }
    char* text = next_;
    next_ += size;
    left_ -= size;
    --unspent_;
    return {block_, text};
  }

  // Gives back the references of the current block that no entry took.
  void retire() noexcept {
    if (block_ != nullptr) {
      SyslogEntry::TextBlock::release(block_, unspent_);
      block_ = nullptr;
      unspent_ = 0;
    }
  }

  SyslogEntry::TextBlock* block_ = nullptr;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t unspent_ = 0;  // references of block_ still held here, at least one
  std::size_t next_block_;
};

}  // namespace data_etl_engine
