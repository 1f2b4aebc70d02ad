#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/common/elapsed.hpp"
#include "large_pages/large_pages.hpp"

namespace data_etl_engine {

// One parsed log line: four texts, timestamp, level, component and message.
//
// The entry owns a copy of one text that holds its four pieces one space apart
// (the line, or for a line that falls back to the defaults, the defaults
// followed by the whole line) and remembers where the three separating spaces
// are; the accessors return views into that text. The entries of one
// `sniff_lines` report keep their texts side by side in shared blocks of
// memory; an entry never sees another entry's text, and copies share the
// memory rather than copying it. Each entry and each copy keeps its text alive
// by itself: a view stays valid while the entry, or a copy of it, lives, and
// entries, their copies and the report that made them may be destroyed in any
// order. A moved-from entry holds four empty pieces. Built by
// `parse_syslog_line` or by the constructor from a line, which parse the same
// way. Equal when all four pieces are equal. Not synchronised: concurrent
// reads are safe, a write needs exclusive access; copies of one entry may be
// used and destroyed on different threads.
class SyslogEntry {
 public:
  // Four empty pieces.
  SyslogEntry() noexcept = default;
  // Parses `line` as `parse_syslog_line` does.
  explicit SyslogEntry(std::string_view line);

  SyslogEntry(const SyslogEntry& other) noexcept;
  SyslogEntry& operator=(const SyslogEntry& other) noexcept;
  SyslogEntry(SyslogEntry&& other) noexcept;
  SyslogEntry& operator=(SyslogEntry&& other) noexcept;
  ~SyslogEntry();

  [[nodiscard]] std::string_view timestamp() const noexcept { return piece(0, spaces().first); }
  [[nodiscard]] std::string_view level() const noexcept {
    const Spaces at = spaces();
    return piece(at.first + 1, at.second);
  }
  [[nodiscard]] std::string_view component() const noexcept {
    const Spaces at = spaces();
    return piece(at.second + 1, at.third);
  }
  [[nodiscard]] std::string_view message() const noexcept {
    return piece(spaces().third + 1, size_);
  }

  // The pieces joined by the three spaces determine the pieces, so equal
  // texts mean equal pieces.
  friend bool operator==(const SyslogEntry& a, const SyslogEntry& b) noexcept {
    return a.text() == b.text();
  }

 private:
  friend class SyslogTextArena;
  struct TextBlock;
  struct Spaces {
    std::size_t first = 0;
    std::size_t second = 0;
    std::size_t third = 0;
  };
  // Marks space positions too large for the compact fields (the first three
  // pieces of the line take 4 GiB or more): they are found again in the text
  // on each access instead.
  static constexpr std::uint32_t SPACES_NOT_KEPT = 0xFFFF'FFFF;

  // Takes over one reference to `block`, which holds `text`.
  SyslogEntry(TextBlock* block, const char* text, std::size_t size, const Spaces& at) noexcept;
  // Positions of the first three spaces of `text`; `third` is text.size()
  // when it has fewer than three.
  [[nodiscard]] static Spaces find_spaces(std::string_view text) noexcept;
  [[nodiscard]] Spaces spaces_in_text() const noexcept;
  void swap(SyslogEntry& other) noexcept;

  [[nodiscard]] std::string_view text() const noexcept { return {text_, size_}; }
  [[nodiscard]] Spaces spaces() const noexcept {
    if (third_space_ == SPACES_NOT_KEPT) [[unlikely]] {
      return spaces_in_text();
    }
    return {first_space_, second_space_, third_space_};
  }
  [[nodiscard]] std::string_view piece(std::size_t begin, std::size_t end) const noexcept {
    return {text_ + begin, end - begin};
  }

  TextBlock* block_ = nullptr;  // holds the text; none for four empty pieces
  const char* text_ = "   ";    // always holds at least three spaces
  std::size_t size_ = 3;
  std::uint32_t first_space_ = 0;
  std::uint32_t second_space_ = 1;
  std::uint32_t third_space_ = 2;
};

// Defaults of an entry whose line does not split into four pieces.
inline constexpr std::string_view SYSLOG_DEFAULT_TIMESTAMP = "2026-11-06T00:00:00Z";
inline constexpr std::string_view SYSLOG_DEFAULT_LEVEL = "INFO";
inline constexpr std::string_view SYSLOG_DEFAULT_COMPONENT = "kernel";

// Throughput reported when the clock shows no elapsed time.
inline constexpr double SYSLOG_NO_ELAPSED_THROUGHPUT = 100000.0;

// The entries of a report, in input order; a large list sits on large pages.
using SyslogEntryList = std::vector<SyslogEntry, large_pages::Allocator<SyslogEntry>>;

// Outcome of one `sniff_lines` pass.
struct SyslogSniffReport {
  std::uint64_t lines_processed = 0;  // every line yields one entry
  std::uint64_t errors = 0;           // entries whose level is exactly "ERROR"
  std::uint64_t warnings = 0;         // entries whose level is exactly "WARN"
  double throughput_lines_per_sec = 0.0;
  SyslogEntryList entries;  // one per line, in input order
};

// Splits `line` at single space characters (code 32 only) into at most four
// pieces from the left: timestamp, level, component, and the rest of the line
// (inner spaces kept) as message. Two spaces in a row give an empty piece.
// A line with fewer than four pieces (fewer than three spaces, the empty line
// included) gets the SYSLOG_DEFAULT_* values and the whole line as message.
// Never fails.
SyslogEntry parse_syslog_line(std::string_view line);

// Parses every line in order, counting levels "ERROR" and "WARN" (exact,
// case-sensitive; "error", "Warn", "WARNING" count as neither), and times the
// pass on the monotonic clock. The lines are only read; each entry of the
// report holds a copy of its line, and the copies are packed into a few large
// blocks (see SyslogEntry for their lifetime). Never fails; a count that would overflow ends the
// process. Thread-safe for concurrent calls.
SyslogSniffReport sniff_lines(std::span<const std::string> lines);
SyslogSniffReport sniff_lines(std::span<const std::string_view> lines);

// The throughput rule of a pass over `lines` lines between `start` and `end`:
// lines divided by the elapsed seconds (a negative difference counts as zero),
// or SYSLOG_NO_ELAPSED_THROUGHPUT when no time elapsed.
double syslog_throughput(std::uint64_t lines, MonotonicClock::time_point start,
                         MonotonicClock::time_point end);

}  // namespace data_etl_engine
