// The start-up check against a loopback server through the real HTTP client.

#include <gtest/gtest.h>

#include "self_update/feed.hpp"
#include "self_update/testing/fakes.hpp"
#include "self_update/testing/test_server.hpp"

namespace self_update {
namespace {

using test_support::TestResponse;
using test_support::TestServer;

// Drives the start-up check with an updater whose output is recorded and whose tasks are collected
// in queue_, so a test can inspect both afterwards.
class FeedNetworkTest : public ::testing::Test {
 protected:
  std::shared_ptr<Updater> make() {
    return std::make_shared<Updater>(default_updater_config(sink_, queue_.executor()));
  }
  std::shared_ptr<test_support::RecordingSink> sink_ =
      std::make_shared<test_support::RecordingSink>();
  test_support::QueuedExecutor queue_;
};

TEST_F(FeedNetworkTest, AnnouncementFromLoopbackFeed) {
  TestServer server([](const test_support::TestRequest&) {
    TestResponse response;
    // The record as a bare array, its values known by position: version first, the mandatory flag
    // last.
    response.body = R"(["0.2.0","https://u/x","d",null,true])";
    return response;
  });
  run_startup_update_check(make(), server.url("/feed.json"));
  EXPECT_EQ(sink_->err_lines(), std::vector<std::string>{});
  EXPECT_EQ(sink_->out_lines(),
            std::vector<std::string>{
                "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: true"});
  // The announcement leads to one queued task, which the test counts but does not run.
  EXPECT_EQ(queue_.tasks.size(), 1U);
}

TEST_F(FeedNetworkTest, UnreachableFeed) {
  std::string url;
  {
    TestServer closed([](const test_support::TestRequest&) { return TestResponse{}; });
    url = closed.url("/feed.json");
  }
  run_startup_update_check(make(), url);
  // The line names the failure's causes after its own message.
  ASSERT_EQ(sink_->err_lines().size(), 1U);
  EXPECT_TRUE(sink_->err_lines()[0].starts_with(
      "[OTA UPDATER] Update check failed: Request failed: Couldn't connect to server"))
      << sink_->err_lines()[0];
}

TEST_F(FeedNetworkTest, StalledFeedEndsWithinTheCheckTimeout) {
  TestServer server([](const test_support::TestRequest&) {
    TestResponse response;
    response.stall = TestResponse::Stall::before_head;
    return response;
  });
  run_startup_update_check(make(), server.url("/feed.json", "localhost"));
  ASSERT_EQ(sink_->err_lines().size(), 1U);
  EXPECT_TRUE(sink_->err_lines()[0].starts_with(
      "[OTA UPDATER] Update check failed: Request failed: Timeout was reached"))
      << sink_->err_lines()[0];
}

TEST_F(FeedNetworkTest, BodyStalledAfterPartialRecord) {
  TestServer server([](const test_support::TestRequest&) {
    TestResponse response;
    response.body = R"({"version_available":)";
    response.declared_length = 100;
    response.stall = TestResponse::Stall::after_body;
    return response;
  });
  run_startup_update_check(make(), server.url("/feed.json"));
  ASSERT_EQ(sink_->err_lines().size(), 1U);
  EXPECT_TRUE(sink_->err_lines()[0].starts_with(
      "[OTA UPDATER] Update check failed: Error reading response body: Timeout was reached"))
      << sink_->err_lines()[0];
}

}  // namespace
}  // namespace self_update
