#include "transport/response_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/url.hpp"

namespace self_update {
namespace {

using detail::HeadKind;
using detail::HeadLineReader;

TEST(ResponseHead, ClassifiesByStatusAndLocation) {
  struct Case {
    long status;
    bool has_location;
    HeadKind kind;
  };
  const Case cases[] = {
      {100, false, HeadKind::interim}, {103, true, HeadKind::interim},
      {199, false, HeadKind::interim}, {200, true, HeadKind::final},
      {301, true, HeadKind::redirect}, {302, true, HeadKind::redirect},
      {304, false, HeadKind::final},   {399, true, HeadKind::redirect},
      {400, true, HeadKind::final},    {0, false, HeadKind::final},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::classify_head(c.status, c.has_location), c.kind)
        << c.status << " " << c.has_location;
  }
}

TEST(ResponseHead, ReaderSeesLocationPerBlockAndIgnoresWhatFollowsTheHead) {
  using Step = HeadLineReader::Step;
  HeadLineReader reader;
  // An interim block with a Location field does not carry it over.
  EXPECT_EQ(reader.line("HTTP/1.1 103 Early Hints\r\n"), Step::more);
  EXPECT_EQ(reader.line("Location: /elsewhere\r\n"), Step::more);
  EXPECT_TRUE(reader.location_seen());
  EXPECT_EQ(reader.location(), "/elsewhere");
  EXPECT_EQ(reader.line("\r\n"), Step::end_of_block);
  reader.decide(HeadKind::interim);
  EXPECT_FALSE(reader.decided());
  EXPECT_FALSE(reader.location_seen());
  EXPECT_EQ(reader.line("HTTP/1.1 302 Found\r\n"), Step::more);
  EXPECT_FALSE(reader.location_seen());
  EXPECT_EQ(reader.location(), "");
  EXPECT_EQ(reader.line("LOCATION: /next\n"), Step::more);
  EXPECT_TRUE(reader.location_seen());
  EXPECT_EQ(reader.line("location: /second\r\n"), Step::more);
  EXPECT_EQ(reader.line("\n"), Step::end_of_block);
  reader.decide(HeadKind::redirect);
  EXPECT_TRUE(reader.decided());
  EXPECT_EQ(reader.location(), "/next") << "the first Location field of the redirect";
  // Trailers, or a second head, are not read.
  EXPECT_EQ(reader.line("HTTP/1.1 200 OK\r\n"), Step::ignored);
  EXPECT_EQ(reader.line("Location: /trailer\r\n"), Step::ignored);
  EXPECT_EQ(reader.line("\r\n"), Step::ignored);
  EXPECT_EQ(reader.location(), "/next");
}

TEST(ResponseHead, ReaderTakesTheLocationValueAsSent) {
  struct Case {
    std::string_view line;
    std::string_view value;
  };
  const Case cases[] = {
      {"Location: https://mirror.example/a?b=c\r\n", "https://mirror.example/a?b=c"},
      {"location:/relative\n", "/relative"},
      {"Location: \t /padded \t\r\n", "/padded"},
      {"Location:\r\n", ""},
      {"Location: a b\r\n", "a b"},  // refused later, by the URL parser
      {"Location: http://h\xc3\xa9.example/\r\n", "http://h\xc3\xa9.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HeadLineReader reader;
    ASSERT_EQ(reader.line("HTTP/1.1 301 Moved Permanently\r\n"), HeadLineReader::Step::more);
    ASSERT_EQ(reader.line(c.line), HeadLineReader::Step::more);
    EXPECT_TRUE(reader.location_seen());
    EXPECT_EQ(reader.location(), c.value);
  }
}

// The final block's Content-Encoding fields, trimmed and joined; an interim
// block's and trailers are not the response's.
TEST(ResponseHead, ReaderJoinsTheFinalBlocksContentEncodings) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;  // after "HTTP/1.1 200 OK", before the blank line
    std::optional<std::string> encoding;
  };
  const Case cases[] = {
      {"none", {"Content-Length: 5\r\n"}, std::nullopt},
      {"one", {"Content-Encoding: gzip\r\n"}, "gzip"},
      {"padded, other case", {"content-ENCODING: \t Identity \t\r\n"}, "Identity"},
      {"empty", {"Content-Encoding:\n"}, ""},
      {"a list in one field", {"Content-Encoding: gzip, br\r\n"}, "gzip, br"},
      {"two fields",
       {"Content-Encoding: identity\r\n", "X-Other: 1\r\n", "Content-Encoding: gzip\r\n"},
       "identity, gzip"},
      {"a field that only starts alike", {"Content-Encodings: gzip\r\n"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadLineReader reader;
    // An interim block's field is forgotten with its block.
    ASSERT_EQ(reader.line("HTTP/1.1 103 Early Hints\r\n"), HeadLineReader::Step::more);
    ASSERT_EQ(reader.line("Content-Encoding: interim\r\n"), HeadLineReader::Step::more);
    ASSERT_EQ(reader.line("\r\n"), HeadLineReader::Step::end_of_block);
    reader.decide(HeadKind::interim);
    ASSERT_EQ(reader.line("HTTP/1.1 200 OK\r\n"), HeadLineReader::Step::more);
    for (const std::string_view line : c.lines) {
      ASSERT_EQ(reader.line(line), HeadLineReader::Step::more);
    }
    ASSERT_EQ(reader.line("\r\n"), HeadLineReader::Step::end_of_block);
    reader.decide(HeadKind::final);
    EXPECT_EQ(reader.line("Content-Encoding: trailer\r\n"), HeadLineReader::Step::ignored);
    EXPECT_EQ(reader.content_encoding(), c.encoding);
  }
}

TEST(ResponseHead, ResolvesLocationsAgainstTheUrlFetched) {
  // The examples of RFC 3986 section 5.4 that an http(s) base can meet.
  const auto base = detail::parse_url("https://a.example:8443/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string_view location;
    std::string_view resolved;
  };
  const Case cases[] = {
      {"http://g.example/x#frag", "http://g.example/x"},
      {"HTTPS://g.example", "HTTPS://g.example"},
      {"//g.example/x", "https://g.example/x"},
      {"g", "https://a.example:8443/b/c/g"},
      {"./g", "https://a.example:8443/b/c/g"},
      {"g/", "https://a.example:8443/b/c/g/"},
      {"/g", "https://a.example:8443/g"},
      {"?y", "https://a.example:8443/b/c/d;p?y"},
      {"g?y", "https://a.example:8443/b/c/g?y"},
      {"#s", "https://a.example:8443/b/c/d;p?q"},
      {"", "https://a.example:8443/b/c/d;p?q"},
      {".", "https://a.example:8443/b/c/"},
      {"..", "https://a.example:8443/b/"},
      {"../g", "https://a.example:8443/b/g"},
      {"../../../g", "https://a.example:8443/g"},
      {"/./g", "https://a.example:8443/g"},
      {"/../g", "https://a.example:8443/g"},
      {"g.", "https://a.example:8443/b/c/g."},
      {"..g", "https://a.example:8443/b/c/..g"},
      {"./g/.", "https://a.example:8443/b/c/g/"},
      {"g/../h", "https://a.example:8443/b/c/h"},
      {"g?y/../x", "https://a.example:8443/b/c/g?y/../x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::resolve_location(*base, c.location), c.resolved) << c.location;
  }
}

}  // namespace
}  // namespace self_update
