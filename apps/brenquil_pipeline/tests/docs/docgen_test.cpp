/*
 * Checks the man page generator from its parts up to the whole page: turning an epoch string into
 * a date, escaping text for roff, and the finished page with and without a date. The page tests
 * search for strings built with the same roff helpers that the escaping test covers, so a fault
 * there can show up in several tests.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_table.hpp"
#include "man_page.hpp"

namespace brenquil::docgen {
namespace {

// Only plain digits are accepted; signs, spaces, fractions and an empty string give nullopt, while
// leading zeros are fine. 86399 is the last second of the first day and 86400 starts the next.
// 253402300799 is the last second of year 9999, so one more would need a five-digit year and is
// refused, as is a number too large for 64 bits.
TEST(ManPageDate, ConvertsSourceDateEpochToUtcDay) {
  struct Case {
    std::string_view seconds;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"0", "1970-01-01"},
      {"86399", "1970-01-01"},
      {"86400", "1970-01-02"},
      {"951782400", "2000-02-29"},
      {"1700000000", "2023-11-14"},
      {"4102444800", "2100-01-01"},
      {"253402300799", "9999-12-31"},
      {"0000000086400", "1970-01-02"},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"253402300800", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_of_epoch(c.seconds), c.date) << "SOURCE_DATE_EPOCH=\"" << c.seconds << "\"";
  }
}

// A dot or apostrophe starts a roff request only at the beginning of a line, so only there does it
// get the zero-width \& in front. The literal form also turns each hyphen into \-, which roff
// prints as a real minus sign instead of a typographic hyphen.
TEST(ManPageRoff, EscapesWhatRoffWouldInterpret) {
  struct Case {
    std::string_view text;
    std::string_view as_text;
    std::string_view as_literal;
  };
  const Case cases[] = {
      {"plain words", "plain words", "plain words"},
      {"Micro-Airflow", "Micro-Airflow", "Micro\\-Airflow"},
      {"--size-gb", "--size-gb", "\\-\\-size\\-gb"},
      {".starts like a request", "\\&.starts like a request", "\\&.starts like a request"},
      {"'starts like a request", "\\&'starts like a request", "\\&'starts like a request"},
      {"mid.dle's", "mid.dle's", "mid.dle's"},
      {"back\\slash", "back\\eslash", "back\\eslash"},
      {"say \"x\"", "say \\(dqx\\(dq", "say \\(dqx\\(dq"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roff_text(c.text), c.as_text) << "text: " << c.text;
    EXPECT_EQ(roff_literal(c.text), c.as_literal) << "literal: " << c.text;
  }
}

TEST(ManPage, DateOnlyChangesTheTitleLine) {
  const std::string undated = man_page(std::nullopt);
  const std::string dated = man_page("2001-09-09");
  const std::string title = "brenquil\\-pipeline " + roff_literal(cli::program_version());
  EXPECT_NE(undated.find(".TH BRENQUIL\\-PIPELINE 1 \"\" \"" + title + "\" \"User Commands\"\n"),
            std::string::npos)
      << undated;
  EXPECT_NE(dated.find(".TH BRENQUIL\\-PIPELINE 1 \"2001-09-09\" \"" + title + "\""),
            std::string::npos)
      << dated;
  std::string expected = dated;
  // Cuts out the 10 characters of the date and leaves the empty quotes. Equality with the undated
  // page then shows that the date appears nowhere else.
  expected.replace(expected.find("2001-09-09"), 10, "");
  EXPECT_EQ(undated, expected);
}

// Text lines of the page are broken at spaces to stay within 80 bytes (roff
// joins them again); request lines are left whole.
TEST(ManPage, BreaksLongTextLines) {
  const std::string page = man_page(std::nullopt);
  // The loop below needs this. Without a final newline, find would return npos, end + 1 would wrap
  // to 0 and the loop would start over for ever.
  ASSERT_TRUE(page.ends_with('\n'));
  std::size_t start = 0;
  while (start < page.size()) {
    const std::size_t end = page.find('\n', start);
    const std::string_view line(page.data() + start, end - start);
    if (!line.starts_with('.')) {
      EXPECT_LE(line.size(), 80U) << line;
    }
    start = end + 1;
  }
  // The about text is long enough to need a break, and loses no word to it.
  std::string joined;
  // Each newline turns back into the space it replaced, so the about text can be found in one
  // piece. It is searched for in its escaped form, as the page holds it.
  for (const char c : page) joined += c == '\n' ? ' ' : c;
  EXPECT_NE(joined.find(roff_text(cli::PROGRAM_ABOUT)), std::string::npos);
}

}  // namespace
}  // namespace brenquil::docgen
