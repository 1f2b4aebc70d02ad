#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/common/elapsed.hpp"

namespace data_etl_engine {

// One parsed log line; every field is an owned copy.
struct SyslogEntry {
  std::string timestamp;
  std::string level;
  std::string component;
  std::string message;
};

// Defaults of an entry whose line does not split into four pieces.
inline constexpr std::string_view SYSLOG_DEFAULT_TIMESTAMP = "2026-11-06T00:00:00Z";
inline constexpr std::string_view SYSLOG_DEFAULT_LEVEL = "INFO";
inline constexpr std::string_view SYSLOG_DEFAULT_COMPONENT = "kernel";

// Throughput reported when the clock shows no elapsed time.
inline constexpr double SYSLOG_NO_ELAPSED_THROUGHPUT = 100000.0;

// Outcome of one `sniff_lines` pass.
struct SyslogSniffReport {
  std::uint64_t lines_processed = 0;  // every line yields one entry
  std::uint64_t errors = 0;           // entries whose level is exactly "ERROR"
  std::uint64_t warnings = 0;         // entries whose level is exactly "WARN"
  double throughput_lines_per_sec = 0.0;
  std::vector<SyslogEntry> entries;  // in input order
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
// pass on the monotonic clock. The lines are only read; the report owns copies
// of their pieces. Never fails; a count that would overflow ends the process.
// Thread-safe for concurrent calls.
SyslogSniffReport sniff_lines(std::span<const std::string> lines);
SyslogSniffReport sniff_lines(std::span<const std::string_view> lines);

// The throughput rule of a pass over `lines` lines between `start` and `end`:
// lines divided by the elapsed seconds (a negative difference counts as zero),
// or SYSLOG_NO_ELAPSED_THROUGHPUT when no time elapsed.
double syslog_throughput(std::uint64_t lines, MonotonicClock::time_point start,
                         MonotonicClock::time_point end);

}  // namespace data_etl_engine
