#include "announcement/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct VersionCase {
  std::string available;
  bool newer;
};

TEST(IsNewerVersion, AgainstCurrentZeroOneZero) {
  const VersionCase cases[] = {
      {"0.2.0", true},
      {"+0.2", true},
      {"0.1.1", true},
      {"v0.2.0", true},
      {"vvv0.2.0", true},
      {" 0.2.0", true},
      {"0.2.0 ", true},
      {"\t0.2.0\n", true},
      {"\u00a00.2.0\u3000", true},        // no-break space, ideographic space
      {"\u20280.2.0\u2029\u0085", true},  // line/paragraph separators, next line
      {"\u16800.2.0\u200a\u205f\u202f", true},
      {"0.2.0-rc1", true},  // 0.2
      {"1.x.0", true},      // 1.0
      {"0.1.0", false},
      {"0.1", false},
      {"0.1.0.0", false},
      {"0.0.9", false},
      {"v0.1.0", false},
      {"", false},
      {"0.1.1-beta", false},  // 0.1 after dropping "1-beta"
      {"V1.0.0", false},      // "V1" dropped: 0.0
      {"99999999999999999999.0", false},
      {"18446744073709551615", true},  // u64 maximum parses
      {"18446744073709551616", false},
      {"++1", false},
      {"-1.5", true},  // "-1" dropped: compares as 5
      {"+", false},
      {"1.-0", true},
      {"\u200b1.0", false},  // zero-width space is not White_Space: the piece is dropped
      {"1.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(self_update::is_newer_version("0.1.0", c.available), c.newer)
        << "available '" << c.available << "'";
  }
}

TEST(IsNewerVersion, DroppedPiecesShiftTheRestUp) {
  // "1.x.0" compares as [1, 0]; "0.abc.5" as [0, 5]
  EXPECT_TRUE(self_update::is_newer_version("0.4", "0.abc.5"));
  EXPECT_FALSE(self_update::is_newer_version("0.5", "0.abc.5"));
  EXPECT_FALSE(self_update::is_newer_version("1.0", "1.x.0"));
  // The current text is prepared the same way.
  EXPECT_TRUE(self_update::is_newer_version(" vv0.1 ", "0.1.1"));
  EXPECT_FALSE(self_update::is_newer_version("1.0", "1..0"));
  EXPECT_TRUE(self_update::is_newer_version("", "0.0.1"));
}

}  // namespace
