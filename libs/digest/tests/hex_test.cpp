/*
 * Pins down the hex text form of bytes: lowercase output, input in either case, and the exact
 * refusal text with the zero-based position of the first bad character.
 */
#include "digest/hex.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Hex, RoundTripsAndAcceptsBothCases) {
  const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(digest::to_hex(bytes), "007fabff");
  EXPECT_EQ(digest::from_hex("007FabFF").value(), bytes);
  EXPECT_TRUE(digest::from_hex("").value().empty());
}

TEST(Hex, RefusesWithReason) {
  // Apart from "abc", every text has an even length, so its refusal must come from the character.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0x00", "Invalid character 'x' at position 1"},
      {"0\n", "Invalid byte 0x0a at position 1"},
  };
  for (const auto& c : cases) {
    const auto r = digest::from_hex(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

}  // namespace
