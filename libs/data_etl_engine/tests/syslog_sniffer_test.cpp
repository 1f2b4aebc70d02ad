#include "data_etl_engine/logs/syslog_sniffer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace {

using data_etl_engine::MonotonicClock;
using data_etl_engine::parse_syslog_line;
using data_etl_engine::sniff_lines;
using data_etl_engine::SyslogEntry;
using namespace std::chrono_literals;

struct Expected {
  std::string_view timestamp, level, component, message;
};

void expect_entry(const SyslogEntry& e, const Expected& x, std::string_view line) {
  EXPECT_EQ(e.timestamp, x.timestamp) << '"' << line << '"';
  EXPECT_EQ(e.level, x.level) << '"' << line << '"';
  EXPECT_EQ(e.component, x.component) << '"' << line << '"';
  EXPECT_EQ(e.message, x.message) << '"' << line << '"';
}

TEST(SyslogSniffer, SplitsIntoAtMostFourPiecesAtSingleSpaces) {
  constexpr std::string_view TS = "2026-11-06T00:00:00Z";
  struct Case {
    std::string_view line;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"a b c d e f", {"a", "b", "c", "d e f"}},
      {"2026-11-06T10:15:02Z WARN cache_node Eviction rate high",
       {"2026-11-06T10:15:02Z", "WARN", "cache_node", "Eviction rate high"}},
      {"t ERROR  rest of it", {"t", "ERROR", "", "rest of it"}},
      {"t L c ", {"t", "L", "c", ""}},
      {"   ", {"", "", "", ""}},
      {"t L c  two  spaces ", {"t", "L", "c", " two  spaces "}},
      {"t\tL c d", {TS, "INFO", "kernel", "t\tL c d"}},
      {"2026-11-06T10:15:03Z ERROR auth_enclave",
       {TS, "INFO", "kernel", "2026-11-06T10:15:03Z ERROR auth_enclave"}},
      {"  ", {TS, "INFO", "kernel", "  "}},
      {"single", {TS, "INFO", "kernel", "single"}},
      {"", {TS, "INFO", "kernel", ""}},
  };
  for (const Case& c : cases) expect_entry(parse_syslog_line(c.line), c.expected, c.line);
}

TEST(SyslogSniffer, CountsExactErrorAndWarnLevelsOnly) {
  const std::vector<std::string> lines = {
      "2026-11-06T10:15:01Z INFO gateway_core Healthcheck 200 OK",
      "2026-11-06T10:15:02Z WARN cache_node Eviction rate high",
      "2026-11-06T10:15:03Z ERROR auth_enclave Decryption key expired",
      "t error c m",
      "t Error c m",
      "t WARNING c m",
      "t Warn c m",
      "t ERROR  m",
      "t ERROR c",
      "",
      "t WARN c x",
  };
  const auto report = sniff_lines(lines);
  EXPECT_EQ(report.lines_processed, 11u);
  EXPECT_EQ(report.errors, 2u);
  EXPECT_EQ(report.warnings, 2u);
  ASSERT_EQ(report.entries.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SyslogEntry want = parse_syslog_line(lines[i]);
    expect_entry(report.entries[i], {want.timestamp, want.level, want.component, want.message},
                 lines[i]);
  }
  EXPECT_GT(report.throughput_lines_per_sec, 0.0);
}

TEST(SyslogSniffer, ViewsAndStringsGiveTheSameReport) {
  const std::string storage = "a ERROR c d\nb WARN c d\nshort line";
  const std::vector<std::string_view> views = {std::string_view(storage).substr(0, 11),
                                               std::string_view(storage).substr(12, 10),
                                               std::string_view(storage).substr(23)};
  const auto report = sniff_lines(views);
  EXPECT_EQ(report.lines_processed, 3u);
  EXPECT_EQ(report.errors, 1u);
  EXPECT_EQ(report.warnings, 1u);
  ASSERT_EQ(report.entries.size(), 3u);
  expect_entry(report.entries[2], {"2026-11-06T00:00:00Z", "INFO", "kernel", "short line"},
               views[2]);
}

TEST(SyslogSniffer, EmptyListGivesZeroCounts) {
  const auto report = sniff_lines(std::span<const std::string>{});
  EXPECT_EQ(report.lines_processed, 0u);
  EXPECT_EQ(report.errors, 0u);
  EXPECT_EQ(report.warnings, 0u);
  EXPECT_TRUE(report.entries.empty());
  // 0 when the clock advanced, the fixed figure when it did not.
  EXPECT_TRUE(report.throughput_lines_per_sec == 0.0 || report.throughput_lines_per_sec == 100000.0)
      << report.throughput_lines_per_sec;
}

TEST(SyslogSniffer, ThroughputRule) {
  using data_etl_engine::syslog_throughput;
  const auto t0 = MonotonicClock::time_point{} + 5s;
  EXPECT_EQ(syslog_throughput(3, t0, t0), 100000.0);
  EXPECT_EQ(syslog_throughput(3, t0, t0 - 1s), 100000.0);
  EXPECT_EQ(syslog_throughput(0, t0, t0 + 1ms), 0.0);
  EXPECT_EQ(syslog_throughput(3, t0, t0 + 2s), 1.5);
  EXPECT_EQ(syslog_throughput(1000, t0, t0 + 1s + 250ms), 800.0);
}

}  // namespace
