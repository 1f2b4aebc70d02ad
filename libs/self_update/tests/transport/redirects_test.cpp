#include "transport/redirects.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/url.hpp"

namespace self_update {
namespace {

using detail::HopOutcome;
using detail::UrlParts;

// An exchange played from a script: each call answers with the next step,
// and every URL it is asked for is kept, as the client would fetch it.
class ScriptedExchange {
 public:
  using Step = std::function<Status(HopOutcome&)>;

  explicit ScriptedExchange(std::vector<Step> steps) : steps_(std::move(steps)) {}

  Status operator()(const UrlParts& url, HopOutcome& outcome) {
    fetched_.push_back(detail::url_text(url));
    if (fetched_.size() > steps_.size()) {
      ADD_FAILURE() << "an exchange beyond the script: " << fetched_.back();
      return std::unexpected(Error("beyond the script"));
    }
    return steps_[fetched_.size() - 1](outcome);
  }

  const std::vector<std::string>& fetched() const { return fetched_; }

 private:
  std::vector<Step> steps_;
  std::vector<std::string> fetched_;
};

ScriptedExchange::Step redirect(std::string location) {
  return [location](HopOutcome& outcome) -> Status {
    outcome.location = location;
    return {};
  };
}

ScriptedExchange::Step final_response() {
  return [](HopOutcome& outcome) -> Status {
    outcome.head_delivered = true;
    return {};
  };
}

Status run(std::string_view url, int max_redirects, ScriptedExchange& exchange) {
  return detail::get_following_redirects(
      url, max_redirects,
      [&exchange](const UrlParts& hop, HopOutcome& outcome) { return exchange(hop, outcome); });
}

TEST(Redirects, FollowsEachLocationResolvedAgainstTheUrlJustFetched) {
  ScriptedExchange exchange({redirect("../b/c?x=1"), redirect("//127.0.0.1:9/d#frag"),
                             redirect("https://mirror.example/e"), redirect("/f"),
                             final_response()});
  const Status st = run("http://user:secret@localhost:8080/a/z/y", 10, exchange);
  ASSERT_TRUE(st.has_value()) << st.error().chain();
  // The library is handed the URLs as the parser saw them: no user part,
  // no fragment.
  EXPECT_EQ(exchange.fetched(),
            (std::vector<std::string>{"http://localhost:8080/a/z/y",
                                      "http://localhost:8080/a/b/c?x=1", "http://127.0.0.1:9/d",
                                      "https://mirror.example/e", "https://mirror.example/f"}));
}

// Whatever refuses a request before its final head, a bad first URL or a
// refused redirect included, fails it as a request without a response.
TEST(Redirects, RefusalsEndTheRequestBeforeTheRefusedUrlIsFetched) {
  struct Case {
    std::string name;
    std::string url;
    int max_redirects;
    std::vector<ScriptedExchange::Step> steps;
    std::vector<std::string> fetched;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"first URL refused by the parser",
                   "http://0x7f.0.0.1/a",
                   10,
                   {},
                   {},
                   "URL has a numeric host that is not a dotted-decimal IPv4 address"});
  cases.push_back({"redirect target refused by the parser",
                   "https://updates.example/a",
                   10,
                   {redirect("https://a@b@evil.example/")},
                   {"https://updates.example/a"},
                   "Cannot follow redirect"});
  cases.push_back({"HTTPS down to plain HTTP",
                   "https://updates.example/a",
                   10,
                   {redirect("http://127.0.0.1/b")},
                   {"https://updates.example/a"},
                   "Redirect from HTTPS to plain HTTP refused: http://127.0.0.1/b"});
  cases.push_back({"plain HTTP off the loopback hosts",
                   "http://127.0.0.1/a",
                   10,
                   {redirect("http://localhost/b"), redirect("http://mirror.invalid/c")},
                   {"http://127.0.0.1/a", "http://localhost/b"},
                   "Redirect to plain HTTP on a host other than 127.0.0.1 or localhost refused: "
                   "http://mirror.invalid/c"});
  cases.push_back(
      {"one redirect too many",
       "https://updates.example/0",
       2,
       {redirect("/1"), redirect("/2"), redirect("/3")},
       {"https://updates.example/0", "https://updates.example/1", "https://updates.example/2"},
       "Maximum (2) redirects followed"});
  cases.push_back({"no redirect allowed",
                   "https://updates.example/0",
                   0,
                   {redirect("/1")},
                   {"https://updates.example/0"},
                   "Maximum (0) redirects followed"});
  cases.push_back({"neither a head nor a redirect",
                   "https://updates.example/0",
                   10,
                   {[](HopOutcome&) -> Status { return {}; }},
                   {"https://updates.example/0"},
                   "Empty reply from server"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedExchange exchange(std::move(c.steps));
    const Status st = run(c.url, c.max_redirects, exchange);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(st.error().kind(), ErrorKind::no_response);
    EXPECT_EQ(exchange.fetched(), c.fetched);
  }
}

TEST(Redirects, FailuresOfAnExchangeKeepTheirStage) {
  struct Case {
    std::string name;
    ScriptedExchange::Step step;
    std::string message;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"before the head",
       [](HopOutcome&) -> Status { return std::unexpected(Error("Could not connect")); },
       "Could not connect", ErrorKind::no_response},
      {"in the body",
       [](HopOutcome& outcome) -> Status {
         outcome.head_delivered = true;
         return std::unexpected(Error("Connection lost"));
       },
       "Connection lost", ErrorKind::broken_response},
      {"the handler's own, unchanged",
       [](HopOutcome& outcome) -> Status {
         outcome.head_delivered = true;
         outcome.handler_stopped = true;
         return std::unexpected(Error(ErrorKind::refused, "too big"));
       },
       "too big", ErrorKind::refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedExchange exchange({redirect("/next"), c.step});
    const Status st = run("http://127.0.0.1/a", 10, exchange);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(st.error().kind(), c.kind);
    EXPECT_EQ(exchange.fetched().size(), 2u);
  }
}

// The one redirect rule of both clients: from HTTPS only to HTTPS; from plain
// HTTP on a loopback host to HTTPS or to plain HTTP on a loopback host;
// from plain HTTP on any other host nowhere.
TEST(Redirects, FollowsOnlyRedirectsThatKeepTheirProtection) {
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

TEST(Redirects, RedirectsToWhatTheParserRefusesAreNotFollowed) {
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
