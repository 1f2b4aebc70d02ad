#include "data_etl_engine/logs/syslog_sniffer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "data_etl_engine/common/checked.hpp"

namespace data_etl_engine {
namespace {

// The text of an entry whose line falls back to the defaults: the three
// defaults, each followed by a space, then the whole line as message.
constexpr std::string_view DEFAULTS_PREFIX = "2026-11-06T00:00:00Z INFO kernel ";
constexpr std::size_t DEFAULT_FIRST_SPACE = SYSLOG_DEFAULT_TIMESTAMP.size();
constexpr std::size_t DEFAULT_SECOND_SPACE = DEFAULT_FIRST_SPACE + 1 + SYSLOG_DEFAULT_LEVEL.size();
constexpr std::size_t DEFAULT_THIRD_SPACE =
    DEFAULT_SECOND_SPACE + 1 + SYSLOG_DEFAULT_COMPONENT.size();
static_assert(DEFAULTS_PREFIX.substr(0, DEFAULT_FIRST_SPACE) == SYSLOG_DEFAULT_TIMESTAMP);
static_assert(DEFAULTS_PREFIX.substr(DEFAULT_FIRST_SPACE + 1, SYSLOG_DEFAULT_LEVEL.size()) ==
              SYSLOG_DEFAULT_LEVEL);
static_assert(DEFAULTS_PREFIX.substr(DEFAULT_SECOND_SPACE + 1, SYSLOG_DEFAULT_COMPONENT.size()) ==
              SYSLOG_DEFAULT_COMPONENT);
static_assert(DEFAULTS_PREFIX.size() == DEFAULT_THIRD_SPACE + 1 &&
              DEFAULTS_PREFIX[DEFAULT_FIRST_SPACE] == ' ' &&
              DEFAULTS_PREFIX[DEFAULT_SECOND_SPACE] == ' ' &&
              DEFAULTS_PREFIX[DEFAULT_THIRD_SPACE] == ' ');

// Sets the high bit of each byte of `word` that is a space and no other bit
// (no carry crosses a byte).
constexpr std::uint64_t space_bytes(std::uint64_t word) noexcept {
  constexpr std::uint64_t LOW_SEVEN = 0x7F7F'7F7F'7F7F'7F7FULL;
  const std::uint64_t x = word ^ 0x2020'2020'2020'2020ULL;
  return ~(((x & LOW_SEVEN) + LOW_SEVEN) | x) & ~LOW_SEVEN;
}
static_assert(space_bytes(0x4120'2041'0920'0020ULL) == 0x0080'8000'0080'0080ULL);

// The spaces of a log line come early (after a timestamp, a level and a
// component), so the first bytes are searched eight at a time and the rest,
// if the three spaces are not among them, with memchr.
constexpr std::size_t WORD_SEARCHED_BYTES = 64;

}  // namespace

// Where the memory of a report goes: one entry a line, kept small.
static_assert(sizeof(void*) != 8 || sizeof(SyslogEntry) <= 40);

// Memory holding the texts of entries, shared by them: a reference count, the
// size of the allocation, then the texts.
struct SyslogEntry::TextBlock {
  using Unit = std::max_align_t;

  std::atomic<std::size_t> references;
  std::size_t units;  // of Unit, header included

  [[nodiscard]] char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
  [[nodiscard]] std::size_t capacity() const noexcept {
    return units * sizeof(Unit) - sizeof(TextBlock);
  }

  // A block with room for at least `chars` characters and one reference.
  static TextBlock* create(std::size_t chars) {
    if (chars > std::numeric_limits<std::size_t>::max() - sizeof(TextBlock) - sizeof(Unit)) {
      throw std::bad_alloc();
    }
    const std::size_t units = (sizeof(TextBlock) + chars + sizeof(Unit) - 1) / sizeof(Unit);
    Unit* memory = large_pages::Allocator<Unit>{}.allocate(units);
    return ::new (static_cast<void*>(memory)) TextBlock{{1}, units};
  }
};

// Places the texts of many entries side by side in large blocks. The entries
// made from the current block are counted here and their references added to
// the block only when the arena moves on or ends, so placing an entry costs
// no atomic operation. Until then the arena's own reference keeps the block;
// none of those entries may be destroyed before the arena is.
class SyslogTextArena {
 public:
  // The first block holds at least `first_block` characters; later ones
  // double in size.
  explicit SyslogTextArena(std::size_t first_block) noexcept : next_block_(first_block) {}
  SyslogTextArena(const SyslogTextArena&) = delete;
  SyslogTextArena& operator=(const SyslogTextArena&) = delete;
  ~SyslogTextArena() { retire(); }

  SyslogEntry make_entry(std::string_view line) {
    const SyslogEntry::Spaces at = SyslogEntry::find_spaces(line);
    if (at.third < line.size()) {
      char* text = place(line.size());
      std::memcpy(text, line.data(), line.size());
      return SyslogEntry(block_, text, line.size(), at);
    }
    const std::size_t size = DEFAULTS_PREFIX.size() + line.size();
    char* text = place(size);
    std::memcpy(text, DEFAULTS_PREFIX.data(), DEFAULTS_PREFIX.size());
    if (!line.empty()) {
      std::memcpy(text + DEFAULTS_PREFIX.size(), line.data(), line.size());
    }
    return SyslogEntry(block_, text, size,
                       {DEFAULT_FIRST_SPACE, DEFAULT_SECOND_SPACE, DEFAULT_THIRD_SPACE});
  }

 private:
  // Blocks double up to LAST_BLOCK characters; a text too large for the next
  // block gets one of its own size.
  static constexpr std::size_t LAST_BLOCK = std::size_t{64} << 20;

  char* place(std::size_t size) {
    if (block_ == nullptr || size > left_) {
      retire();
      block_ = SyslogEntry::TextBlock::create(std::max(size, next_block_));
      next_block_ = std::min(next_block_, LAST_BLOCK / 2) * 2;
      next_ = block_->chars();
      left_ = block_->capacity();
    }
    char* text = next_;
    next_ += size;
    left_ -= size;
    ++placed_;
    return text;
  }

  void retire() noexcept {
    if (block_ != nullptr) {
      block_->references.fetch_add(placed_, std::memory_order_relaxed);
      SyslogEntry::release(block_);
      block_ = nullptr;
      placed_ = 0;
    }
  }

  SyslogEntry::TextBlock* block_ = nullptr;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t placed_ = 0;  // entries made from block_, references not yet added
  std::size_t next_block_;
};

inline SyslogEntry::Spaces SyslogEntry::find_spaces(std::string_view text) noexcept {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::array<std::size_t, 3> at{};
  std::size_t found = 0;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const std::size_t words_end = size < WORD_SEARCHED_BYTES ? size : WORD_SEARCHED_BYTES;
    for (; i + 8 <= words_end; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i, sizeof word);
      for (std::uint64_t spaces = space_bytes(word); spaces != 0; spaces &= spaces - 1) {
        at[found] = i + static_cast<std::size_t>(std::countr_zero(spaces)) / 8;
        if (++found == 3) return {at[0], at[1], at[2]};
      }
    }
  }
  for (; found < 3; ++found) {
    const void* hit = std::memchr(data + i, ' ', size - i);
    if (hit == nullptr) return {size, size, size};
    at[found] = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    i = at[found] + 1;
  }
  return {at[0], at[1], at[2]};
}

SyslogEntry::SyslogEntry(TextBlock* block, const char* text, std::size_t size,
                         const Spaces& at) noexcept
    : block_(block), text_(text), size_(size) {
  if (at.third < SPACES_NOT_KEPT) {
    first_space_ = static_cast<std::uint32_t>(at.first);
    second_space_ = static_cast<std::uint32_t>(at.second);
    third_space_ = static_cast<std::uint32_t>(at.third);
  } else {
    first_space_ = second_space_ = third_space_ = SPACES_NOT_KEPT;
  }
}

SyslogEntry::SyslogEntry(std::string_view line) {
  SyslogTextArena arena(0);
  *this = arena.make_entry(line);
}

SyslogEntry::SyslogEntry(const SyslogEntry& other) noexcept
    : block_(other.block_),
      text_(other.text_),
      size_(other.size_),
      first_space_(other.first_space_),
      second_space_(other.second_space_),
      third_space_(other.third_space_) {
  if (block_ != nullptr) {
    block_->references.fetch_add(1, std::memory_order_relaxed);
  }
}

SyslogEntry& SyslogEntry::operator=(const SyslogEntry& other) noexcept {
  SyslogEntry copy(other);
  swap(copy);
  return *this;
}

SyslogEntry::SyslogEntry(SyslogEntry&& other) noexcept { swap(other); }

SyslogEntry& SyslogEntry::operator=(SyslogEntry&& other) noexcept {
  if (this != &other) {
    SyslogEntry taken(std::move(other));
    swap(taken);
  }
  return *this;
}

SyslogEntry::~SyslogEntry() {
  if (block_ != nullptr) {
    release(block_);
  }
}

void SyslogEntry::release(TextBlock* block) noexcept {
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const std::size_t units = block->units;
    block->~TextBlock();
    large_pages::Allocator<TextBlock::Unit>{}.deallocate(reinterpret_cast<TextBlock::Unit*>(block),
                                                         units);
  }
}

SyslogEntry::Spaces SyslogEntry::spaces_in_text() const noexcept { return find_spaces(text()); }

void SyslogEntry::swap(SyslogEntry& other) noexcept {
  std::swap(block_, other.block_);
  std::swap(text_, other.text_);
  std::swap(size_, other.size_);
  std::swap(first_space_, other.first_space_);
  std::swap(second_space_, other.second_space_);
  std::swap(third_space_, other.third_space_);
}

namespace {

// The texts of a few lines fit the first block of a pass.
constexpr std::size_t FIRST_TEXT_BLOCK = std::size_t{4} << 10;

template <typename Line>
SyslogSniffReport sniff(std::span<const Line> lines) {
  SyslogSniffReport report;
  report.entries.reserve(lines.size());
  // Destroyed before any entry of the report can be.
  SyslogTextArena arena(FIRST_TEXT_BLOCK);
  const auto start = MonotonicClock::now();
  for (const Line& line : lines) {
    const std::string_view level =
        report.entries.emplace_back(arena.make_entry(std::string_view(line))).level();
    if (level == "ERROR") {
      checked_add(report.errors, 1);
    } else if (level == "WARN") {
      checked_add(report.warnings, 1);
    }
  }
  const auto end = MonotonicClock::now();
  report.lines_processed = static_cast<std::uint64_t>(lines.size());
  report.throughput_lines_per_sec = syslog_throughput(report.lines_processed, start, end);
  return report;
}

}  // namespace

SyslogEntry parse_syslog_line(std::string_view line) { return SyslogEntry(line); }

SyslogSniffReport sniff_lines(std::span<const std::string> lines) { return sniff(lines); }

SyslogSniffReport sniff_lines(std::span<const std::string_view> lines) { return sniff(lines); }

double syslog_throughput(std::uint64_t lines, MonotonicClock::time_point start,
                         MonotonicClock::time_point end) {
  const auto diff = end < start ? MonotonicClock::duration::zero() : end - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(diff);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(diff - secs);
  const double elapsed_s =
      static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
  return elapsed_s > 0.0 ? static_cast<double>(lines) / elapsed_s : SYSLOG_NO_ELAPSED_THROUGHPUT;
}

}  // namespace data_etl_engine
