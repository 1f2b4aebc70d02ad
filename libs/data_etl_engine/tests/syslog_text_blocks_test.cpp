#include "logs/syslog_text_blocks.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_etl_engine/logs/syslog_sniffer.hpp"

namespace data_etl_engine {
namespace {

// An arena's entries may end before the arena does, in any number and order,
// while the arena still places texts in their block: each holds a reference
// of its own from the moment it is made. Small blocks put every scenario
// across several of them, the open one included.
TEST(SyslogTextBlocks, EntriesMayEndBeforeTheArenaThatPlacedThem) {
  struct Case {
    std::string name;
    std::size_t first_block;
    std::vector<std::string> lines;
    std::vector<std::size_t> ended_early;  // entries destroyed while the arena lives
  };
  std::vector<std::string> small;
  for (int i = 0; i < 40; ++i) small.push_back("t" + std::to_string(i) + " INFO c message");
  std::vector<std::size_t> all(small.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const std::vector<Case> cases = {
      {"every entry, all in the open block", 4096, small, all},
      {"every entry, across many blocks", 16, small, all},
      {"the last entries of the open block", 64, small, {37, 38, 39}},
      {"a line falling back to the defaults", 64, {"no spaces", "a b c d"}, {0}},
      {"a line larger than the next block",
       16,
       {"a b c " + std::string(5000, 'm'), "a b c d"},
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::optional<SyslogEntry>> entries;
    std::optional<SyslogTextArena> arena(std::in_place, c.first_block);
    for (const std::string& line : c.lines) {
      entries.emplace_back(arena->make_entry(line));
    }
    for (const std::size_t i : c.ended_early) {
      const SyslogEntry copy = *entries[i];
      entries[i].reset();
    }
    // The arena goes on placing texts next to those that ended.
    const SyslogEntry later = arena->make_entry("late WARN c after");
    arena.reset();
    EXPECT_EQ(later.level(), "WARN");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i]) {
        EXPECT_EQ(*entries[i], parse_syslog_line(c.lines[i])) << c.lines[i];
      }
    }
  }
}

}  // namespace
}  // namespace data_etl_engine
