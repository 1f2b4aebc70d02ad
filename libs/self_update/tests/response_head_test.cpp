/*
 * Checks the decisions taken on a response head before its body is used. A line reader is fed one
 * header line at a time and, at the blank line, waits to be told what kind of head it was; that
 * kind follows from the status and from whether a Location field was seen. For a redirect, the
 * location is then resolved against the URL fetched, and the resulting target is accepted or
 * refused. Each step is tested on its own with fixed input, so no connection is needed.
 */
#include "response_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "url.hpp"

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
  // The rows sit at the edges of the ranges: 199 is still interim and 200 final, 399 with a
  // location is a redirect and 400 is not. A location matters only in the 300s, so 103 and 200
  // keep their kind despite having one, and 304 without one is final.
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
  EXPECT_EQ(reader.line("\r\n"), Step::end_of_block);
  // An interim head settles nothing, so the reader stays open for the next block.
  reader.decide(HeadKind::interim);
  EXPECT_FALSE(reader.decided());
  EXPECT_EQ(reader.line("HTTP/1.1 302 Found\r\n"), Step::more);
  // Checked after the new status line, by which time the flag from the 103 block must be cleared.
  EXPECT_FALSE(reader.location_seen());
  // Field names match in any case, and a bare line feed ends a line as well as CR LF does.
  EXPECT_EQ(reader.line("LOCATION: /next\n"), Step::more);
  EXPECT_TRUE(reader.location_seen());
  EXPECT_EQ(reader.line("\n"), Step::end_of_block);
  reader.decide(HeadKind::redirect);
  EXPECT_TRUE(reader.decided());
  // Trailers, or a second head, are not read.
  EXPECT_EQ(reader.line("HTTP/1.1 200 OK\r\n"), Step::ignored);
  // Even a blank line no longer reports the end of a block, so the caller is not asked to decide
  // twice.
  EXPECT_EQ(reader.line("\r\n"), Step::ignored);
}

TEST(ResponseHead, ResolvesLocationsAgainstTheUrlFetched) {
  // The examples of RFC 3986 section 5.4 that an http(s) base can meet.
  const auto base = detail::parse_url("https://a.example:8443/b/c/d;p?q");
  // Stops the test here, since the loop below dereferences base.
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string_view location;
    std::string_view resolved;
  };
  // A relative path replaces what follows the last slash, so ../g drops d;p and then c to give
  // /b/g. Surplus parent steps stop at the root, as in ../../../g. Names such as ..g and dots
  // inside a query are left alone. Fragments are removed, and a location naming its own host does
  // not inherit port 8443.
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

TEST(ResponseHead, FollowsOnlyRedirectsThatKeepTheirProtection) {
  struct Case {
    bool from_https;
    std::string_view to;
    std::string_view error;  // empty: followed
  };
  // Moving from HTTP to HTTPS is allowed, the reverse is not, and a loopback address gets no
  // exception. An unsupported scheme or a host part with two at signs is refused with the general
  // message, even when the fetch began on HTTPS.
  const Case cases[] = {
      {true, "https://mirror.example/app", ""},
      {false, "http://127.0.0.1:8080/app", ""},
      {false, "https://mirror.example/app", ""},
      {true, "http://mirror.example/app",
       "Redirect from HTTPS to plain HTTP refused: http://mirror.example/app"},
      {true, "http://127.0.0.1/app",
       "Redirect from HTTPS to plain HTTP refused: http://127.0.0.1/app"},
      {true, "ftp://mirror.example/app", "Cannot follow redirect"},
      {false, "http://a@b@evil.example/", "Cannot follow redirect"},
  };
  for (const Case& c : cases) {
    const Status st = detail::check_redirect(c.from_https, c.to);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << c.to << ": " << st.error().chain();
    } else {
      // Has to stop the test on failure, because the next line reads the error, which a success
      // does not have.
      ASSERT_FALSE(st.has_value()) << c.to;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace self_update
