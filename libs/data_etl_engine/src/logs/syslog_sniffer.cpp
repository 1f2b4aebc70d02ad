/*
 * Turns log lines into entries that share reference-counted text blocks, and counts error and
 * warning levels over a batch. Each line is searched for its first three spaces, copied into an
 * arena block, either as it is or behind the default fields, and wrapped in an entry that keeps
 * the space positions. Parsing a single line takes the same path through an arena of its own.
 * Every entry with a block holds one reference to it, which copying adds to, moving transfers and
 * destruction gives back.
 */
#include "data_etl_engine/logs/syslog_sniffer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/checked.hpp"
#include "logs/syslog_text_blocks.hpp"

namespace data_etl_engine {
namespace {

// The text of an entry whose line falls back to the defaults: the three
// defaults, each followed by a space, then the whole line as message.
constexpr std::string_view DEFAULTS_PREFIX = "2026-11-06T00:00:00Z INFO kernel ";
// The three positions come out as 20, 20 + 1 + 4 = 25 and 25 + 1 + 6 = 32, so the message starts
// at 33. The assertions below tie the literal prefix to the separate default constants, so
// changing one without the other does not compile.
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
  // The XOR turns a space into a zero byte. Adding 0x7F to the low seven bits sets the high bit
  // unless they are all zero, and gives at most 0xFE, hence no carry. OR-ing x back in rules out
  // bytes such as 0xA0, whose low bits alone look like a space.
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

inline SyslogEntry::Spaces SyslogEntry::find_spaces(std::string_view text) noexcept {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::array<std::size_t, 3> at{};
  std::size_t found = 0;
  std::size_t i = 0;
  // Only in little-endian order is the lowest set bit the earliest byte of the text; elsewhere
  // memchr does the whole search.
  if constexpr (std::endian::native == std::endian::little) {
    const std::size_t words_end = size < WORD_SEARCHED_BYTES ? size : WORD_SEARCHED_BYTES;
    // Whole words only, so nothing past the text is read: with 20 bytes, words at 0 and 8 are
    // searched and the last 4 bytes are left to memchr.
    for (; i + 8 <= words_end; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i, sizeof word);
      for (std::uint64_t spaces = space_bytes(word); spaces != 0; spaces &= spaces - 1) {
        // The mark is the top bit of its byte, so a space in byte 2 gives bit 23, and 23 / 8 = 2.
        at[found] = i + static_cast<std::size_t>(std::countr_zero(spaces)) / 8;
        if (++found == 3) return {at[0], at[1], at[2]};
      }
    }
  }
  // Continues with the spaces already found, from the first byte no word covered, so no space is
  // missed or counted twice.
  for (; found < 3; ++found) {
    const void* hit = std::memchr(data + i, ' ', size - i);
    if (hit == nullptr) return {size, size, size};
    at[found] = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    i = at[found] + 1;
  }
  return {at[0], at[1], at[2]};
}

SyslogEntry SyslogTextArena::make_entry(std::string_view line) {
  const SyslogEntry::Spaces at = SyslogEntry::find_spaces(line);
  // A line that ends in its third space still has four pieces, the message being empty: "a b c "
  // has size 6 and its third space at 5.
  if (at.third < line.size()) {
    const Placement p = place(line.size());
    std::memcpy(p.text, line.data(), line.size());
    return SyslogEntry(p.block, p.text, line.size(), at);
  }
  const std::size_t size = DEFAULTS_PREFIX.size() + line.size();
  const Placement p = place(size);
  std::memcpy(p.text, DEFAULTS_PREFIX.data(), DEFAULTS_PREFIX.size());
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!line.empty()) {
    std::memcpy(p.text + DEFAULTS_PREFIX.size(), line.data(), line.size());
  }
  return SyslogEntry(p.block, p.text, size,
                     {DEFAULT_FIRST_SPACE, DEFAULT_SECOND_SPACE, DEFAULT_THIRD_SPACE});
}

SyslogEntry::SyslogEntry(TextBlock* block, const char* text, std::size_t size,
                         const Spaces& at) noexcept
    : block_(block), text_(text), size_(size) {
  // The third position is the largest, so testing it covers all three; the marker value itself is
  // excluded so that a real position is never mistaken for it.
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
    block_->acquire();
  }
}

SyslogEntry& SyslogEntry::operator=(const SyslogEntry& other) noexcept {
  // The copy takes its reference before the old one is dropped, so assigning an entry to itself
  // cannot free its text.
  SyslogEntry copy(other);
  swap(copy);
  return *this;
}

// The members start at their defaults, so the swap leaves the source with four empty pieces and no
// reference count changes.
SyslogEntry::SyslogEntry(SyslogEntry&& other) noexcept { swap(other); }

SyslogEntry& SyslogEntry::operator=(SyslogEntry&& other) noexcept {
  if (this != &other) {
    // Going through a temporary empties the source and releases the old text here; a direct swap
    // would leave that text in the source.
    SyslogEntry taken(std::move(other));
    swap(taken);
  }
  return *this;
}

SyslogEntry::~SyslogEntry() {
  if (block_ != nullptr) {
    TextBlock::release(block_, 1);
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
  // Reserved before the clock starts, so the list neither grows nor moves its entries during the
  // timed loop.
  report.entries.reserve(lines.size());
  SyslogTextArena arena(FIRST_TEXT_BLOCK);
  const auto start = MonotonicClock::now();
  for (const Line& line : lines) {
    // The level is read from the stored entry, so a line that fell back to the defaults shows
    // "INFO" and raises neither count.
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
  const double elapsed_s = elapsed_seconds(start, end);
  // The test keeps a zero duration out of the division; 500 lines in 0.25 s give 2000 lines per
  // second.
  return elapsed_s > 0.0 ? static_cast<double>(lines) / elapsed_s : SYSLOG_NO_ELAPSED_THROUGHPUT;
}

}  // namespace data_etl_engine
