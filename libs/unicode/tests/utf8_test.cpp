/*
 * Feeds each byte string in a table to both the decoder, at offset 0, and the whole-string
 * validity check, so that the two must agree on what is well-formed UTF-8.
 */
#include "unicode/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, DecodesAndRefusesStrictly) {
  const struct {
    std::string text;
    char32_t value;  // 0 with length 0: refused
    // A non-zero length equals the size of text, since an accepted row holds exactly one code
    // point.
    std::size_t length;
  } cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x9c\x85", U'\u2705', 3},
      {"\xf0\x9f\x8c\x8a", U'\U0001f30a', 4},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4},
      {"\xc0\xaf", 0, 0},          // overlong
      {"\xe0\x80\xaf", 0, 0},      // overlong
      {"\xed\xa0\x80", 0, 0},      // surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xe2\x9c", 0, 0},          // truncated
      {"\x80", 0, 0},              // continuation byte first
      {"\xff", 0, 0},              //
      {"\xc3\x28", 0, 0},          // bad continuation
  };
  for (const auto& c : cases) {
    const auto cp = unicode::decode_utf8_at(c.text, 0);
    if (c.length == 0) {
      EXPECT_FALSE(cp.has_value()) << "bytes of length " << c.text.size();
      EXPECT_FALSE(unicode::is_valid_utf8(c.text));
    } else {
      // Stops the test here on an empty result, before cp is dereferenced below.
      ASSERT_TRUE(cp.has_value()) << "code point " << static_cast<std::uint32_t>(c.value);
      EXPECT_EQ(cp->value, c.value);
      EXPECT_EQ(cp->length, c.length);
      EXPECT_TRUE(unicode::is_valid_utf8(c.text));
    }
  }
  // Checked apart from the table, where length 0 would mean refused.
  EXPECT_TRUE(unicode::is_valid_utf8(""));
}

}  // namespace
