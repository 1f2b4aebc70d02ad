#include "unicode/to_utf16.hpp"

#include <gtest/gtest.h>

#include <string>

#include "unicode/to_utf8.hpp"

namespace {

TEST(ToUtf16, ConvertsEveryCodePointRangeAndBackAgain) {
  const struct {
    std::string input;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"https://updates.example/a?b=1", u"https://updates.example/a?b=1"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // NUL is a character too
      {"\x7f", {char16_t{0x7f}}},
      {"\xc2\x80", {char16_t{0x80}}},                              // the first two-byte form
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},                     // two-byte forms among ASCII
      {"\xe0\xa0\x80", {char16_t{0x800}}},                         // the first three-byte form
      {"\xed\x9f\xbf", {char16_t{0xd7ff}}},                        // just below the surrogates
      {"\xee\x80\x80", {char16_t{0xe000}}},                        // just above them
      {"\xef\xbf\xbf", {char16_t{0xffff}}},                        // the last unit of its own
      {"\xf0\x90\x80\x80", {char16_t{0xd800}, char16_t{0xdc00}}},  // U+10000: the first pair
      {"\xf0\x9f\x8c\x8a", {char16_t{0xd83c}, char16_t{0xdf0a}}},  // U+1F30A
      {"\xf4\x8f\xbf\xbf", {char16_t{0xdbff}, char16_t{0xdfff}}},  // U+10FFFF: the last pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input " + testing::PrintToString(c.input));
    const auto utf16 = unicode::to_utf16_strict(c.input);
    ASSERT_TRUE(utf16.has_value());
    EXPECT_EQ(*utf16, c.utf16);
    EXPECT_EQ(unicode::to_utf8_strict(std::u16string_view(*utf16)), c.input);
  }
}

TEST(ToUtf16, RefusesWhatIsNotStrictUtf8Anywhere) {
  const std::string cases[] = {
      "\x80",                   // a continuation byte first
      "\xff",                   // never a UTF-8 byte
      "\xc0\xaf",               // overlong two-byte form
      "\xc1\xbf",               // overlong two-byte form
      "\xe0\x80\xaf",           // overlong three-byte form
      "\xf0\x8f\xbf\xbf",       // overlong four-byte form
      "\xed\xa0\x80",           // an encoded high surrogate
      "\xed\xbf\xbf",           // an encoded low surrogate
      "\xf4\x90\x80\x80",       // above U+10FFFF
      "\xc3\x28",               // a bad continuation byte
      "\xe2\x9c",               // truncated at the end
      "localhost\xe2\x9c",      // valid text first, then a truncated sequence
      "\xf0\x9f\x8c\x8a\xc3",   // a valid pair, then a lone lead byte
      "host\xc3\xa9\x80.test",  // a stray continuation byte in the middle
  };
  for (const std::string& input : cases) {
    EXPECT_EQ(unicode::to_utf16_strict(input), std::nullopt)
        << "input " << testing::PrintToString(input);
  }
}

}  // namespace
