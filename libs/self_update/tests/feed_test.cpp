/*
 * Runs the startup feed check without a network: the fixture builds an Updater whose HTTP client,
 * line sink and executor are fakes, and each check is judged by what those fakes recorded. An
 * accepted announcement shows as one line on the out side and one queued task, a failed check as
 * one line on the err side, and an ignored one as nothing at all. The canned reply has to be in
 * place before the check runs. Queued tasks are counted here but not executed.
 */
#include "self_update/feed.hpp"

#include <gtest/gtest.h>

#include "self_update/testing/fakes.hpp"

namespace self_update {
namespace {

using test_support::FakeHttpClient;

class FeedTest : public ::testing::Test {
 protected:
  // The factory captures this, so an updater must not call it once the fixture is gone. The sink
  // pointer is copied here: replacing sink_ later affects only updaters made afterwards.
  std::shared_ptr<Updater> make() {
    UpdaterConfig config;
    config.http_client_factory = [this]() -> Result<std::shared_ptr<HttpClient>> {
      ++factory_calls_;
      return client_;
    };
    config.file_system = &real_file_system();
    config.lines = sink_;
    config.executor = queue_.executor();
    return std::make_shared<Updater>(std::move(config));
  }
  // Captures status and body by value, because the parameters are gone by the time the client
  // answers. The reply is the same whatever is requested.
  void serve(long status, std::string body) {
    client_->respond = [status, body](std::string_view) {
      return FakeHttpClient::Reply{status, body};
    };
  }

  std::shared_ptr<test_support::RecordingSink> sink_ =
      std::make_shared<test_support::RecordingSink>();
  std::shared_ptr<FakeHttpClient> client_ = std::make_shared<FakeHttpClient>();
  int factory_calls_ = 0;
  test_support::QueuedExecutor queue_;
};

// An unset variable (nullopt) falls back to the built-in URL, while a variable that is set but
// empty counts as a value and wins over it.
TEST(FeedUrl, VariableOverridesBuiltInDefault) {
  EXPECT_EQ(feed_url(std::nullopt, ""), "");
  EXPECT_EQ(feed_url(std::nullopt, "https://built.in/feed"), "https://built.in/feed");
  EXPECT_EQ(feed_url("https://env/feed", "https://built.in/feed"), "https://env/feed");
  EXPECT_EQ(feed_url("", "https://built.in/feed"), "") << "an empty variable turns the check off";
}

TEST_F(FeedTest, NoUrlMeansNoCheckAndNoClient) {
  const auto updater = make();
  ASSERT_EQ(builtin_feed_url(), "") << "tests expect a build without a built-in feed";
  run_startup_update_check(updater, std::nullopt);
  // This call skips the choice of URL, so the empty string has to be handled by the check itself.
  check_update_feed(updater, "");
  EXPECT_EQ(factory_calls_, 0);
  EXPECT_TRUE(sink_->out_lines().empty());
  EXPECT_TRUE(sink_->err_lines().empty());
}

TEST_F(FeedTest, NewerAnnouncementIsAccepted) {
  serve(200, R"({"version_available":"0.2.0","download_url":"https://u/x","sha256":"d"})");
  const auto updater = make();
  run_startup_update_check(updater, "https://feed.example/latest.json");
  EXPECT_EQ(client_->urls(), std::vector<std::string>{"https://feed.example/latest.json"});
  EXPECT_EQ(client_->timeouts(), std::vector<std::chrono::milliseconds>{FEED_CHECK_TIMEOUT});
  EXPECT_EQ(
      sink_->out_lines(),
      std::vector<std::string>{
          "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false"});
  EXPECT_EQ(queue_.tasks.size(), 1U);
  EXPECT_TRUE(sink_->err_lines().empty());
}

TEST_F(FeedTest, NotNewerAnnouncementIsIgnoredSilently) {
  // The array form gives version, URL and digest by position. Its 0.1.0 equals the current
  // version, so equal counts as not newer.
  serve(200, R"(["0.1.0","https://u/x","d"])");
  run_startup_update_check(make(), "https://feed.example/latest.json");
  EXPECT_TRUE(sink_->out_lines().empty());
  EXPECT_TRUE(sink_->err_lines().empty());
  EXPECT_TRUE(queue_.tasks.empty());
}

TEST_F(FeedTest, FailuresPrintOneLine) {
  struct Case {
    std::string url;
    long status;
    std::string body;
    std::string line;
  };
  const std::string prefix = "[OTA UPDATER] Update check failed: ";
  const Case cases[] = {
      {"https://f/x", 200, R"({"version_available":"0.2.0"})",
       prefix + "Invalid update announcement: missing member 'download_url'"},
      {"https://f/x", 200, "not json", prefix + "Invalid update announcement: not valid JSON ("},
      {"https://f/x", 404, "", prefix + "Update feed returned HTTP error: 404 Not Found"},
      {"https://f/x", 200, std::string(FEED_SIZE_LIMIT + 1, ' '),
       prefix + "Response body exceeds 65536 bytes"},
      {"http://feed.example/x", 200, "",
       prefix + "Insecure update feed URL rejected. Update announcements must be fetched over "
                "HTTPS: http://feed.example/x"},
  };
  for (const auto& c : cases) {
    // The sink must be replaced before make(), which copies the pointer; otherwise the lines of
    // earlier cases would be counted too.
    sink_ = std::make_shared<test_support::RecordingSink>();
    serve(c.status, c.body);
    run_startup_update_check(make(), c.url);
    const auto lines = sink_->err_lines();
    ASSERT_EQ(lines.size(), 1U) << c.url << " " << c.body.substr(0, 40);
    // An expected line ending in "(" is only a prefix, since the JSON parser's own wording follows
    // it.
    if (c.line.ends_with('(')) {
      EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.line);
    }
    EXPECT_TRUE(sink_->out_lines().empty()) << c.url;
  }
  // The queue is shared by all cases, so one look at the end covers them.
  EXPECT_TRUE(queue_.tasks.empty());
}

}  // namespace
}  // namespace self_update
