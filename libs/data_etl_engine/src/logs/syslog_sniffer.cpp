#include "data_etl_engine/logs/syslog_sniffer.hpp"

#include <chrono>
#include <cstring>

#include "data_etl_engine/common/checked.hpp"

namespace data_etl_engine {
namespace {

// The four pieces of a line as views into it, or the defaults with the whole
// line as message.
struct LinePieces {
  std::string_view timestamp;
  std::string_view level;
  std::string_view component;
  std::string_view message;
};

// Position just past the next space in [from, end), or nullptr when there is
// none.
inline const char* after_space(const char* from, const char* end) {
  const void* hit = std::memchr(from, ' ', static_cast<std::size_t>(end - from));
  return hit == nullptr ? nullptr : static_cast<const char*>(hit) + 1;
}

inline std::string_view view(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

inline LinePieces split_line(std::string_view line) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  if (const char* p1 = after_space(begin, end)) {
    if (const char* p2 = after_space(p1, end)) {
      if (const char* p3 = after_space(p2, end)) {
        return {view(begin, p1 - 1), view(p1, p2 - 1), view(p2, p3 - 1), view(p3, end)};
      }
    }
  }
  return {SYSLOG_DEFAULT_TIMESTAMP, SYSLOG_DEFAULT_LEVEL, SYSLOG_DEFAULT_COMPONENT, line};
}

// Converts to an entry on demand, so that `emplace_back` builds the four
// strings straight into the vector's storage instead of moving them there.
struct EntryFromPieces {
  const LinePieces& pieces;
  // NOLINTNEXTLINE(google-explicit-constructor): the conversion is the point.
  operator SyslogEntry() const {
    return SyslogEntry{std::string(pieces.timestamp), std::string(pieces.level),
                       std::string(pieces.component), std::string(pieces.message)};
  }
};

template <typename Line>
SyslogSniffReport sniff(std::span<const Line> lines) {
  SyslogSniffReport report;
  report.entries.reserve(lines.size());
  const auto start = MonotonicClock::now();
  for (const Line& line : lines) {
    const LinePieces pieces = split_line(std::string_view(line));
    if (pieces.level == "ERROR") {
      checked_add(report.errors, 1);
    } else if (pieces.level == "WARN") {
      checked_add(report.warnings, 1);
    }
    report.entries.emplace_back(EntryFromPieces{pieces});
  }
  const auto end = MonotonicClock::now();
  report.lines_processed = static_cast<std::uint64_t>(lines.size());
  report.throughput_lines_per_sec = syslog_throughput(report.lines_processed, start, end);
  return report;
}

}  // namespace

SyslogEntry parse_syslog_line(std::string_view line) { return EntryFromPieces{split_line(line)}; }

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
