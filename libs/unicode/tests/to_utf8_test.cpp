#include "unicode/to_utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

// U+FFFD in UTF-8.
const std::string R = "\xef\xbf\xbd";

// Shows bytes as hex, for messages about text that is not valid UTF-8.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xf];
    out += ' ';
  }
  return out;
}

TEST(ToUtf8, Utf8InputKeepsWellFormedTextAndReplacesEachMaximalSubpart) {
  const struct {
    std::string input;
    std::string lossy;  // equal to input: well-formed, and the strict form gives it too
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xc3\xa9\xe2\x9c\x85\xf0\x9f\x8c\x8a\xf4\x8f\xbf\xbf",
       "\xc3\xa9\xe2\x9c\x85\xf0\x9f\x8c\x8a\xf4\x8f\xbf\xbf"},
      {"a\xff"
       "b",
       "a" + R + "b"},
      {"\x80", R},
      {"\xc0\xaf", R + R},                  // overlong: C0 is never a lead byte
      {"\xe0\x80\xaf", R + R + R},          // overlong: E0 needs A0..BF next
      {"\xed\xa0\x80", R + R + R},          // surrogate: ED needs 80..9F next
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xe2\x9c", R},                      // truncated at the end: one subpart
      {"\xe2\x9c"
       "a",
       R + "a"},  // cut short by a new character
      {"\xf0\x9f\x8c", R},
      // The example of the Unicode Standard's section on U+FFFD substitution.
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input bytes " + hex(c.input));
    EXPECT_EQ(hex(unicode::to_utf8_lossy(std::string_view(c.input))), hex(c.lossy));
    const auto strict = unicode::to_utf8_strict(std::string_view(c.input));
    if (c.lossy == c.input) {
      ASSERT_TRUE(strict.has_value());
      EXPECT_EQ(*strict, c.input);
    } else {
      EXPECT_FALSE(strict.has_value());
    }
  }
}

TEST(ToUtf8, Utf16InputReplacesEachUnpairedSurrogate) {
  const struct {
    std::u16string input;
    std::string lossy;
    bool well_formed;
  } cases[] = {
      {u"", "", true},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9", true},
      {{char16_t{0xd83c}, char16_t{0xdf0a}}, "\xf0\x9f\x8c\x8a", true},
      {{u'a', char16_t{0xd800}, u'b'}, "a" + R + "b", false},
      {{char16_t{0xdc00}}, R, false},
      {{u'a', char16_t{0xd83c}}, "a" + R, false},  // high surrogate at the end
      {{char16_t{0xd800}, char16_t{0xd800}, char16_t{0xdc00}}, R + "\xf0\x90\x80\x80", false},
      {{char16_t{0xdc00}, char16_t{0xd800}}, R + R, false},  // the wrong order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("expected bytes " + hex(c.lossy));
    EXPECT_EQ(hex(unicode::to_utf8_lossy(std::u16string_view(c.input))), hex(c.lossy));
    const auto strict = unicode::to_utf8_strict(std::u16string_view(c.input));
    EXPECT_EQ(strict.has_value(), c.well_formed);
    if (c.well_formed && strict) {
      EXPECT_EQ(*strict, c.lossy);
    }
  }
}

TEST(ToUtf8, Utf32InputReplacesSurrogatesAndValuesAboveTheRange) {
  const std::u32string input = {U'a', char32_t{0xd800}, char32_t{0x10ffff}, char32_t{0x110000}};
  EXPECT_EQ(hex(unicode::to_utf8_lossy(std::u32string_view(input))),
            hex("a" + R + "\xf4\x8f\xbf\xbf" + R));
  EXPECT_FALSE(unicode::to_utf8_strict(std::u32string_view(input)).has_value());
}

// A path of the platform's own form: on Windows an unpaired UTF-16
// surrogate, elsewhere a byte that is not UTF-8.
TEST(ToUtf8, PathsOfThePlatformsFormAreShownLossily) {
  std::filesystem::path odd;
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    odd = std::wstring{L'd', L'/', L'a', static_cast<wchar_t>(0xd800), L'.', L'e'};
  } else {
    odd = std::string("d/a\xff.e");
  }
  const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_EQ(hex(unicode::path_to_utf8_lossy(odd)), hex("d/a" + R + ".e"));
  EXPECT_FALSE(unicode::path_to_utf8_strict(odd).has_value());

  const std::filesystem::path fine = std::filesystem::path(u8"d\u00e9") / u8"\U0001f30a.e";
  EXPECT_EQ(unicode::path_to_utf8_lossy(fine), "d\xc3\xa9" + separator + "\xf0\x9f\x8c\x8a.e");
  EXPECT_EQ(unicode::path_to_utf8_strict(fine), "d\xc3\xa9" + separator + "\xf0\x9f\x8c\x8a.e");
}

}  // namespace
