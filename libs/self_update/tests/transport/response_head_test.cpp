#include "transport/response_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The one redirect rule of both clients: from HTTPS only to HTTPS; from plain
// HTTP on a loopback host to HTTPS or to plain HTTP on a loopback host;
// from plain HTTP on any other host nowhere.
TEST(ResponseHead, FollowsOnlyRedirectsThatKeepTheirProtection) {
  constexpr std::string_view DOWN = "Redirect from HTTPS to plain HTTP refused: ";
  constexpr std::string_view TO_OFF_LOOPBACK =
      "Redirect to plain HTTP on a host other than 127.0.0.1 or localhost refused: ";
  constexpr std::string_view FROM_OFF_LOOPBACK =
      "Redirect from plain HTTP on a host other than 127.0.0.1 or localhost refused: ";
  struct Case {
    std::string_view from;
    std::string_view to;
    std::string_view error;  // message prefix, the target following it; empty: followed
  };
  const Case cases[] = {
      {"https://updates.example/a", "https://mirror.example/app", ""},
      {"https://updates.example/a", "HTTPS://mirror.example/app", ""},
      {"https://127.0.0.1/a", "https://localhost:8443/app", ""},
      {"http://127.0.0.1:8080/a", "http://localhost:9090/app", ""},
      {"http://localhost/a", "http://127.0.0.1/app", ""},
      {"http://localhost/a", "https://mirror.example/app", ""},
      {"https://updates.example/a", "http://mirror.example/app", DOWN},
      {"https://updates.example/a", "http://127.0.0.1/app", DOWN},
      {"https://localhost/a", "HTTP://localhost/app", DOWN},
      {"http://localhost/a", "http://mirror.example/app", TO_OFF_LOOPBACK},
      {"http://127.0.0.1/a", "http://LOCALHOST/app", TO_OFF_LOOPBACK},
      {"http://127.0.0.1/a", "http://127.0.0.2/app", TO_OFF_LOOPBACK},
      {"http://127.0.0.1/a", "http://[::1]/app", TO_OFF_LOOPBACK},
      {"http://127.0.0.1/a", "http://localhost.example/app", TO_OFF_LOOPBACK},
      {"http://mirror.example/a", "https://mirror.example/app", FROM_OFF_LOOPBACK},
      {"http://mirror.example/a", "http://localhost/app", FROM_OFF_LOOPBACK},
      {"http://LOCALHOST/a", "https://mirror.example/app", FROM_OFF_LOOPBACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + std::string(c.to));
    const auto from = detail::parse_url(c.from);
    ASSERT_TRUE(from.has_value());
    const Result<detail::UrlParts> followed = detail::check_redirect(*from, c.to);
    if (c.error.empty()) {
      ASSERT_TRUE(followed.has_value()) << followed.error().chain();
      const auto expected = detail::parse_url(c.to);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(followed->scheme, expected->scheme);
      EXPECT_EQ(followed->host, expected->host);
      EXPECT_EQ(followed->port, expected->port);
      EXPECT_EQ(followed->target, expected->target);
    } else {
      ASSERT_FALSE(followed.has_value());
      EXPECT_EQ(followed.error().message(), std::string(c.error) + std::string(c.to));
      EXPECT_EQ(followed.error().cause(), nullptr);
    }
  }
}

TEST(ResponseHead, RedirectsToWhatTheParserRefusesAreNotFollowed) {
  const auto from = detail::parse_url("http://127.0.0.1/a");
  ASSERT_TRUE(from.has_value());
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ftp://127.0.0.1/app", "URL is not http or https"},
      {"http://a@b@evil.example/", "URL has more than one '@' before its host"},
      {"http://0x7f.0.0.1/app", "URL has a numeric host that is not a dotted-decimal IPv4 address"},
      {"http://h\xc3\xa9.example/",
       "URL contains a space, control character, backslash or non-ASCII byte"},
  };
  for (const auto& [to, reason] : cases) {
    SCOPED_TRACE(to);
    const Result<detail::UrlParts> followed = detail::check_redirect(*from, to);
    ASSERT_FALSE(followed.has_value());
    EXPECT_EQ(followed.error().message(), "Cannot follow redirect");
    ASSERT_NE(followed.error().cause(), nullptr);
    EXPECT_EQ(followed.error().cause()->message(), reason);
  }
}

}  // namespace
}  // namespace self_update
