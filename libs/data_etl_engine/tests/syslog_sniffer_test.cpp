#include "data_etl_engine/logs/syslog_sniffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using data_etl_engine::MonotonicClock;
using data_etl_engine::parse_syslog_line;
using data_etl_engine::sniff_lines;
using data_etl_engine::SyslogEntry;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

struct Expected {
  std::string_view timestamp, level, component, message;
};

void expect_entry(const SyslogEntry& e, const Expected& x, std::string_view line,
                  std::string_view how = "parsed") {
  EXPECT_EQ(e.timestamp(), x.timestamp) << '"' << line << "\" " << how;
  EXPECT_EQ(e.level(), x.level) << '"' << line << "\" " << how;
  EXPECT_EQ(e.component(), x.component) << '"' << line << "\" " << how;
  EXPECT_EQ(e.message(), x.message) << '"' << line << "\" " << how;
}

TEST(SyslogSniffer, SplitsIntoAtMostFourPiecesAtSingleSpaces) {
  constexpr std::string_view TS = "2026-11-06T00:00:00Z";
  // Pieces that end around the first 64 bytes, where the search for the
  // spaces changes its stride.
  const std::string t61(61, 't');
  const std::string t64(64, 't');
  const std::string x70(70, 'x');
  const std::string a_x70_c = "a " + x70 + " c";
  struct Case {
    std::string line;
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
      {t61 + " L c m", {t61, "L", "c", "m"}},
      {"a b " + t61 + " m", {"a", "b", t61, "m"}},
      {t64 + " L c m n", {t64, "L", "c", "m n"}},
      {"a " + x70 + " c d", {"a", x70, "c", "d"}},
      {a_x70_c, {TS, "INFO", "kernel", a_x70_c}},
      {x70, {TS, "INFO", "kernel", x70}},
      {std::string("a\0 b\t c\n d"sv), {"a\0"sv, "b\t", "c\n", "d"}},
      {"a\u00A0b c d e", {"a\u00A0b", "c", "d", "e"}},
      {"\x7f\x9f\xa0 \x20\xff d", {"\x7f\x9f\xa0", "", "\xff", "d"}},
  };
  for (const Case& c : cases) expect_entry(parse_syslog_line(c.line), c.expected, c.line);
}

// Random lines over a few bytes that look like a space to some test, of every
// length up to well past the first 64 bytes, against a plain split.
TEST(SyslogSniffer, RandomLinesSplitLikeAPlainSplit) {
  constexpr std::array<char, 6> BYTES = {' ', ' ', 'a', '\t', '\0', '\xA0'};
  std::mt19937 random(20261106);
  std::uniform_int_distribution<std::size_t> pick(0, BYTES.size() - 1);
  for (int n = 0; n < 3000; ++n) {
    std::string line(static_cast<std::size_t>(n) % 150, 'x');
    for (char& c : line) {
      if (random() % 8 == 0) c = BYTES[pick(random)];
    }
    std::vector<std::string_view> pieces;
    std::string_view rest = line;
    while (pieces.size() < 3 && rest.find(' ') != std::string_view::npos) {
      pieces.push_back(rest.substr(0, rest.find(' ')));
      rest.remove_prefix(rest.find(' ') + 1);
    }
    const Expected want = pieces.size() == 3
                              ? Expected{pieces[0], pieces[1], pieces[2], rest}
                              : Expected{"2026-11-06T00:00:00Z", "INFO", "kernel", line};
    expect_entry(parse_syslog_line(line), want, line);
  }
}

// Lines of a short and a long text, and (the last two) lines that fall back
// to the defaults.
constexpr std::array<std::string_view, 4> VALUE_LINES = {
    "a b c d",
    "2026-11-06T10:15:03Z ERROR auth_enclave Decryption key expired",
    "short",
    "",
};

Expected pieces_of(const SyslogEntry& e) {
  return {e.timestamp(), e.level(), e.component(), e.message()};
}

TEST(SyslogSniffer, EntryIsAValueWhosePiecesFollowCopiesAndMoves) {
  constexpr Expected EMPTY = {"", "", "", ""};
  expect_entry(SyslogEntry(), EMPTY, "", "default-constructed");
  for (const std::string_view line : VALUE_LINES) {
    const SyslogEntry parsed = parse_syslog_line(line);
    const auto want = [&](const SyslogEntry& e, std::string_view how) {
      expect_entry(e, pieces_of(parsed), line, how);
      EXPECT_EQ(e, parsed) << '"' << line << "\" " << how;
    };

    // Each copy's pieces live in its own text: they outlive the original.
    std::optional<SyslogEntry> original(std::in_place, line);
    const SyslogEntry copied(*original);
    SyslogEntry assigned;
    assigned = *original;
    original.reset();
    want(copied, "copy-constructed");
    want(assigned, "copy-assigned");

    SyslogEntry source = copied;
    const SyslogEntry moved(std::move(source));
    want(moved, "move-constructed");
    // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from entry is defined.
    expect_entry(source, EMPTY, line, "moved-from");
    source = moved;
    SyslogEntry move_assigned(VALUE_LINES[0]);
    move_assigned = std::move(source);
    want(move_assigned, "move-assigned");
    // NOLINTNEXTLINE(bugprone-use-after-move)
    expect_entry(source, EMPTY, line, "moved-from by assignment");
    SyslogEntry& alias = move_assigned;
    move_assigned = std::move(alias);
    want(move_assigned, "self-move-assigned");
  }
}

TEST(SyslogSniffer, EntriesSurviveTheGrowthOfAVector) {
  std::vector<SyslogEntry> entries;  // no reserve: every growth moves them
  for (int round = 0; round < 50; ++round) {
    for (const std::string_view line : VALUE_LINES) entries.emplace_back(line);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view line = VALUE_LINES[i % VALUE_LINES.size()];
    expect_entry(entries[i], pieces_of(parse_syslog_line(line)), line);
  }
}

// A report packs the texts of its entries into shared blocks, some of them
// (a line larger than the next block) of a single text: every entry, and
// every copy of one, keeps its text after the report and the other entries
// are gone, on whichever thread it ends.
TEST(SyslogSniffer, EntriesKeepTheirTextsAfterTheReportIsGone) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    lines.push_back("t" + std::to_string(i) + (i % 3 == 0 ? " ERROR c message " : " short"));
    if (i == 1500) lines.push_back("big WARN c " + std::string(300'000, 'm'));
  }
  std::vector<SyslogEntry> kept;
  std::vector<std::size_t> kept_lines;
  {
    auto report = sniff_lines(lines);
    ASSERT_EQ(report.entries.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); i += 97) {
      kept.push_back(report.entries[i]);
      kept_lines.push_back(i);
    }
    kept.push_back(std::move(report.entries[1501]));
    kept_lines.push_back(1501);
    std::thread([moved = std::move(report)] { EXPECT_EQ(moved.entries.size(), 3001U); }).join();
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::string& line = lines[kept_lines[k]];
    expect_entry(kept[k], pieces_of(parse_syslog_line(line)), line.substr(0, 40), "kept");
  }
  std::thread([&kept] { kept.clear(); }).join();
}

// The entries moved out of a report, into a list of their own, outlive the
// report and end in any order: each holds its block by itself.
TEST(SyslogSniffer, EntriesMovedOutOfTheReportEndAfterIt) {
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) {
    lines.push_back("t" + std::to_string(i) + (i % 5 == 0 ? " no-spaces-after" : " INFO c m"));
  }
  data_etl_engine::SyslogEntryList taken;
  {
    auto report = sniff_lines(lines);
    ASSERT_EQ(report.entries.size(), lines.size());
    // Every other entry moves out; the report ends with the rest, and the
    // moved-from ones, first.
    for (std::size_t i = 0; i < lines.size(); i += 2) taken.push_back(std::move(report.entries[i]));
  }
  // Every other survivor ends too, from the back, before the rest are read.
  for (std::size_t k = taken.size(); k-- > 0;) {
    if (k % 2 == 1) taken.erase(taken.begin() + static_cast<std::ptrdiff_t>(k));
  }
  ASSERT_EQ(taken.size(), lines.size() / 4);
  for (std::size_t k = 0; k < taken.size(); ++k) {
    const std::string& line = lines[4 * k];
    expect_entry(taken[k], pieces_of(parse_syslog_line(line)), line, "moved out");
  }
}

TEST(SyslogSniffer, EqualWhenAllFourPiecesAreEqual) {
  const SyslogEntry fallback = parse_syslog_line("x y");
  EXPECT_EQ(fallback, parse_syslog_line("2026-11-06T00:00:00Z INFO kernel x y"));
  EXPECT_EQ(SyslogEntry(), parse_syslog_line("   "));
  EXPECT_FALSE(parse_syslog_line("a b c d") == parse_syslog_line("a b c  d"));
  EXPECT_FALSE(parse_syslog_line("a b c d") == parse_syslog_line("a b c"));
  EXPECT_FALSE(fallback == parse_syslog_line("x"));
}

// An entry keeps the positions of its three spaces in 32 bits; beyond that
// it finds them again in its text. Needs about 9 GB of memory, so it runs
// only when BRENQUIL_LARGE_TESTS is set.
TEST(SyslogSniffer, PiecesBeyondFourGibibytes) {
  if (std::getenv("BRENQUIL_LARGE_TESTS") == nullptr) {
    GTEST_SKIP() << "set BRENQUIL_LARGE_TESTS to run";
  }
  constexpr std::size_t COMPONENT_SIZE = std::size_t{1} << 32;
  std::string line;
  line.reserve(COMPONENT_SIZE + 16);
  line.append("t ERROR ").append(COMPONENT_SIZE, 'c').append(" the message");
  SyslogEntry parsed = parse_syslog_line(line);
  line = std::string();
  const SyslogEntry entry(std::move(parsed));
  EXPECT_EQ(entry.timestamp(), "t");
  EXPECT_EQ(entry.level(), "ERROR");
  EXPECT_EQ(entry.component().size(), COMPONENT_SIZE);
  EXPECT_EQ(entry.component().find_first_not_of('c'), std::string_view::npos);
  EXPECT_EQ(entry.message(), "the message");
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
    expect_entry(report.entries[i],
                 {want.timestamp(), want.level(), want.component(), want.message()}, lines[i]);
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
