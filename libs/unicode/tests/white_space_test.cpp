/*
 * Checks that trimming strips White_Space code points from both ends of UTF-8 text by whole
 * sequences, while inner spaces, other characters and malformed bytes stay as they are.
 */
#include "unicode/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using unicode::trim_unicode_whitespace;

TEST(TrimUnicodeWhitespace, RemovesEveryWhiteSpaceCodePointOnBothEnds) {
  // All 25 White_Space code points, UTF-8 encoded.
  const std::string_view spaces[] = {"\t",           "\n",           "\v",
                                     "\f",           "\r",           " ",
                                     "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                     "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                     "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                     "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                     "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                     "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                     "\xE3\x80\x80"};
  for (std::string_view sp : spaces) {
    // One space in front and two behind, so the end needs repeated trimming, while the space
    // inside "ab c" must survive. For the three-byte U+3000 the input is 3 + 4 + 6 = 13 bytes.
    const std::string input = std::string(sp) + "ab c" + std::string(sp) + std::string(sp);
    // The mask keeps the printed byte positive where char is signed: C2 shows as 194, not -62.
    EXPECT_EQ(trim_unicode_whitespace(input), "ab c")
        << "white space bytes of size " << sp.size() << " first byte " << int(sp[0] & 0xFF);
  }
}

TEST(TrimUnicodeWhitespace, KeepsNonWhiteSpaceAndMalformedBytes) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Malformed bytes end the trimming even when part of them looks like a space: " \x80" loses its
  // leading space and keeps the 80. Input made only of white space gives an empty result.
  const Case cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // U+200B zero width space: not White_Space
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},
      {"\xC0\xA0x", "\xC0\xA0x"},  // overlong U+0020
      {"x\xE2\x80", "x\xE2\x80"},  // truncated U+2000
      {"\xE2\x80x", "\xE2\x80x"},
      {" \x80", "\x80"},                 // stray continuation byte
      {"\xA0", "\xA0"},                  // lone Latin-1 NBSP byte
      {"\xE3\x80\x80\xE3\x80\x80", ""},  // only ideographic spaces
      {"1.2.3", "1.2.3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected) << "input size " << c.input.size();
  }
}

}  // namespace
