// The rules the run and the agent apply to the record: which fetch is used
// again, which outcome holds an announcement back, and how outcomes are
// recorded and shown.

#include "state/record_store.hpp"

#include <gtest/gtest.h>

namespace self_update {
namespace {

constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 24 * HOUR;
constexpr std::int64_t INTERVAL = 6 * HOUR;

TEST(RecordRules, WhichFetchIsUsedAgain) {
  const struct {
    const char* what;
    FeedFetch fetch;
    std::int64_t interval;
    bool fresh;
  } cases[] = {
      {"announcement within the interval", {NOW - INTERVAL + 1, true, "{}", ""}, INTERVAL, true},
      {"announcement at the interval", {NOW - INTERVAL, true, "{}", ""}, INTERVAL, false},
      {"interval 0: every run", {NOW, true, "{}", ""}, 0, false},
      {"failure within the hour", {NOW - HOUR + 1, false, "", "line"}, INTERVAL, true},
      {"failure after the hour", {NOW - HOUR, false, "", "line"}, INTERVAL, false},
      {"failure, interval shorter than the hour", {NOW - 60, false, "", "line"}, 60, false},
      {"a body too large to keep", {NOW, false, "", ""}, INTERVAL, false},
      {"clock ahead by the tolerance", {NOW + 300, true, "{}", ""}, INTERVAL, true},
      {"stamped beyond the tolerance", {NOW + 301, true, "{}", ""}, INTERVAL, false},
      {"stamped a year ahead", {NOW + 365 * DAY, false, "", "line"}, INTERVAL, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetch_is_fresh(c.fetch, NOW, c.interval), c.fresh) << c.what;
  }
}

TEST(RecordRules, WhichOutcomeHoldsItsAnnouncementBack) {
  const auto outcome = [](OutcomeKind kind, std::int64_t at, std::uint32_t failures = 0) {
    UpdateOutcome o;
    o.kind = kind;
    o.at = at;
    o.failures = failures;
    return o;
  };
  const struct {
    const char* what;
    UpdateOutcome outcome;
    std::int64_t interval;
    bool held;
  } cases[] = {
      {"refused a day ago", outcome(OutcomeKind::refused, NOW - DAY), INTERVAL, true},
      {"refused just under 7 days ago", outcome(OutcomeKind::refused, NOW - 7 * DAY + 1), INTERVAL,
       true},
      {"refused 7 days ago", outcome(OutcomeKind::refused, NOW - 7 * DAY), INTERVAL, false},
      {"refused, stamped in the future", outcome(OutcomeKind::refused, NOW + HOUR), INTERVAL,
       false},
      {"first failure, 59 s ago", outcome(OutcomeKind::failed, NOW - 59, 1), INTERVAL, true},
      {"first failure, 60 s ago", outcome(OutcomeKind::failed, NOW - 60, 1), INTERVAL, false},
      {"third failure, 239 s ago", outcome(OutcomeKind::failed, NOW - 239, 3), INTERVAL, true},
      {"third failure, 240 s ago", outcome(OutcomeKind::failed, NOW - 240, 3), INTERVAL, false},
      {"30th failure: capped at the interval", outcome(OutcomeKind::failed, NOW - INTERVAL, 30),
       INTERVAL, false},
      {"30th failure within the interval", outcome(OutcomeKind::failed, NOW - INTERVAL + 1, 30),
       INTERVAL, true},
      {"failure with interval 0", outcome(OutcomeKind::failed, NOW, 1), 0, false},
      {"succeeded", outcome(OutcomeKind::succeeded, NOW), INTERVAL, false},
      {"started", outcome(OutcomeKind::started, NOW), INTERVAL, false},
      {"interrupted", outcome(OutcomeKind::interrupted, NOW), INTERVAL, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backed_off(c.outcome, NOW, c.interval), c.held) << c.what;
  }
}

TEST(RecordRules, OutcomesAreRecordedCountedAndShownOnce) {
  UpdateRecord record;
  const AnnouncementKey key{"0.2.0", "https://u/b", "ab", "cd"};
  const Error error("Failed to send update download request");
  const TaskEnd failed{TaskEnd::Kind::failed, "[OTA UPDATER] Background download failed: x",
                       &error};

  apply_outcome(record, key, failed, {}, /*shown=*/false, NOW);
  apply_outcome(record, key, failed, {}, /*shown=*/false, NOW + 1);
  ASSERT_EQ(record.outcomes.size(), 1U);
  EXPECT_EQ(record.outcomes[0].kind, OutcomeKind::failed);
  EXPECT_EQ(record.outcomes[0].failures, 2U) << "failures in a row double the back-off";
  EXPECT_TRUE(record.outcomes[0].line_is_error);

  // An agent that was started and never recorded anything was interrupted.
  record.outcomes[0].kind = OutcomeKind::started;
  EXPECT_TRUE(mark_interrupted_agents(record));
  EXPECT_FALSE(mark_interrupted_agents(record)) << "counted once";
  EXPECT_EQ(record.outcomes[0].kind, OutcomeKind::interrupted);
  EXPECT_EQ(record.outcomes[0].interrupted, 1U);

  // A success resets the counts; its line is shown once.
  apply_outcome(record, key, TaskEnd{TaskEnd::Kind::succeeded, {}, nullptr}, "success line",
                /*shown=*/false, NOW + 2);
  EXPECT_EQ(record.outcomes[0].failures, 0U);
  EXPECT_EQ(record.outcomes[0].interrupted, 0U);
  const auto shown = take_unshown_outcome(record);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->line, "success line");
  EXPECT_FALSE(shown->line_is_error);
  EXPECT_FALSE(take_unshown_outcome(record).has_value()) << "shown once";

  // What a run printed itself is not shown again.
  apply_outcome(record, key, failed, {}, /*shown=*/true, NOW + 3);
  EXPECT_FALSE(take_unshown_outcome(record).has_value());
}

TEST(RecordRules, LogLinesBeginWithTheUtcTimeAndTheProcess) {
  EXPECT_EQ(log_line_prefix(0, 1), "1970-01-01T00:00:00Z [1] ");
  EXPECT_EQ(log_line_prefix(1'798'909'199, 4242), "2027-01-02T16:59:59Z [4242] ");
}

}  // namespace
}  // namespace self_update
