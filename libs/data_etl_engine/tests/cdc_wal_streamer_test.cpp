/*
 * Feeds mutations to a CdcWalStreamer through ingest and checks what flush_batch returns: the
 * mutations themselves, the counts per kind and the LSN range. A flush must hand back what was
 * ingested since the previous flush, in ingest order, and leave the streamer empty and ready to
 * collect again. Expected figures travel in one small struct, which a shared helper checks against
 * both the batch and the metrics.
 */
#include "data_etl_engine/pipeline/cdc_wal_streamer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace data_etl_engine {
namespace {

// Builds a mutation with just the fields that counting needs; before, after and timestamp keep
// their defaults.
WalMutation mutation(std::uint64_t lsn, WalOperation operation, std::string table = "t") {
  WalMutation m;
  m.table = std::move(table);
  m.lsn = lsn;
  m.operation = operation;
  return m;
}

// The tests fill this by position, so the order of the fields matters: {3, 1, 2, 0, 4000, 5002}
// means three mutations, one insert, two updates, no delete and LSNs from 4000 to 5002.
struct Expected {
  std::uint64_t total, inserts, updates, deletes, min_lsn, max_lsn;
};

// The counts are reported twice, in the batch and in the metrics, and both must agree. The high
// watermark must equal the largest LSN of the batch.
void expect_counts(const CdcFlushResult& result, const Expected& e, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(result.batch.mutations.size(), e.total);
  EXPECT_EQ(result.batch.total_mutations, e.total);
  EXPECT_EQ(result.batch.inserts, e.inserts);
  EXPECT_EQ(result.batch.updates, e.updates);
  EXPECT_EQ(result.batch.deletes, e.deletes);
  EXPECT_EQ(result.batch.min_lsn, e.min_lsn);
  EXPECT_EQ(result.batch.max_lsn, e.max_lsn);
  EXPECT_EQ(result.metrics.total_mutations, e.total);
  EXPECT_EQ(result.metrics.inserts, e.inserts);
  EXPECT_EQ(result.metrics.updates, e.updates);
  EXPECT_EQ(result.metrics.deletes, e.deletes);
  EXPECT_EQ(result.metrics.high_watermark_lsn, e.max_lsn);
}

// From this value on the top bit is set, so a signed comparison would see a negative number and
// put 2^63 + 5 below 1.
constexpr std::uint64_t TWO_POW_63 = std::uint64_t{1} << 63;
constexpr std::uint64_t U64_MAX = ~std::uint64_t{0};

TEST(CdcWalStreamer, CountsKindsAndFindsTheLsnRange) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::uint64_t, WalOperation>> input;
    Expected expected;
  };
  using enum WalOperation;
  const std::vector<Case> cases = {
      {"empty", {}, {0, 0, 0, 0, 0, 0}},
      {"watermark is the maximum, not the last",
       {{7, Insert}, {9, Update}, {3, Delete}},
       {3, 1, 1, 1, 3, 9}},
      {"LSNs at and above 2^63 compare unsigned",
       {{TWO_POW_63 + 5, Update}, {1, Insert}, {TWO_POW_63, Update}},
       {3, 1, 2, 0, 1, TWO_POW_63 + 5}},
      {"extreme LSNs", {{U64_MAX, Delete}, {0, Delete}}, {2, 0, 0, 2, 0, U64_MAX}},
      {"single mutation", {{42, Update}}, {1, 0, 1, 0, 42, 42}},
      {"unknown kind counts as a delete",
       {{10, static_cast<WalOperation>(7)}, {11, Insert}},
       {2, 1, 0, 1, 10, 11}},
  };
  for (const Case& c : cases) {
    // A fresh streamer for each case keeps counts from carrying over.
    CdcWalStreamer streamer;
    for (const auto& [lsn, op] : c.input) streamer.ingest(mutation(lsn, op));
    expect_counts(streamer.flush_batch(), c.expected, c.name);
  }
}

TEST(CdcWalStreamer, FlushHandsBackMutationsInIngestOrderUntouched) {
  CdcWalStreamer streamer;
  WalMutation insert = mutation(5001, WalOperation::Insert, "gst_invoices");
  insert.after = R"({"inv_no":"INV-992","gstin":"27AABCT1234F1Z5","tax":18000})";
  insert.timestamp = 1730000000;
  WalMutation update = mutation(5002, WalOperation::Update, "payments");
  update.before = R"({"pay_id":"PAY-401","status":"PENDING"})";
  update.after = R"({"pay_id":"PAY-401","status":"SETTLED"})";
  update.timestamp = 1730000100;
  // The lowest LSN is ingested last, so output sorted by LSN would differ from ingest order and
  // fail the comparison below.
  WalMutation update_without_before = mutation(4000, WalOperation::Update, "payments");
  streamer.ingest(insert);
  streamer.ingest(update);
  streamer.ingest(update_without_before);
  EXPECT_EQ(streamer.pending_count(), 3u);

  const CdcFlushResult result = streamer.flush_batch();
  expect_counts(result, {3, 1, 2, 0, 4000, 5002}, "sample plus an update without a before image");
  const auto& out = result.batch.mutations;
  // This has to stop the test on a mismatch, because the loop indexes `in` by the size of `out`.
  ASSERT_EQ(out.size(), 3u);
  const std::vector<const WalMutation*> in = {&insert, &update, &update_without_before};
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE("mutation " + std::to_string(i));
    EXPECT_EQ(out[i].table, in[i]->table);
    EXPECT_EQ(out[i].before, in[i]->before);
    EXPECT_EQ(out[i].after, in[i]->after);
    EXPECT_EQ(out[i].lsn, in[i]->lsn);
    EXPECT_EQ(out[i].timestamp, in[i]->timestamp);
    EXPECT_EQ(out[i].operation, in[i]->operation);
  }
}

TEST(CdcWalStreamer, FlushEmptiesTheStreamerWhichCollectsAgain) {
  CdcWalStreamer streamer;
  streamer.ingest(mutation(7, WalOperation::Insert));
  streamer.ingest(mutation(9, WalOperation::Delete));
  expect_counts(streamer.flush_batch(), {2, 1, 0, 1, 7, 9}, "first flush");
  EXPECT_EQ(streamer.pending_count(), 0u);
  expect_counts(streamer.flush_batch(), {0, 0, 0, 0, 0, 0}, "second flush without new mutations");

  // LSN 3 lies below the 7 to 9 of the first flush, so a range kept from then would show up as a
  // maximum of 9.
  streamer.ingest(mutation(3, WalOperation::Update));
  expect_counts(streamer.flush_batch(), {1, 0, 1, 0, 3, 3}, "flush after collecting again");
}

}  // namespace
}  // namespace data_etl_engine
