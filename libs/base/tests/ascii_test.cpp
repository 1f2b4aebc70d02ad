/*
 * Checks the ASCII folding helpers against a table of pairs, running each pair in both argument
 * orders because equality must be symmetric, and then checks the prefix test.
 */
#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(Ascii, OnlyAsciiLettersFold) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"HTTPS", "https", true},
      {"Location:", "location:", true},
      {"ab", "abc", false},
      {"@[", "`{", false},              // the bytes around A-Z and a-z do not fold
      {"\xc3\x89", "\xc3\xa9", false},  // nor does UTF-8 (É and é)
      {"0xFF", "0xff", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(base::equal_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(base::starts_with_ignoring_ascii_case("LOCATION: /x", "location:"));
  // A text shorter than the prefix fails on the size check alone, before any byte is compared.
  EXPECT_FALSE(base::starts_with_ignoring_ascii_case("Loc", "location:"));
}

}  // namespace
