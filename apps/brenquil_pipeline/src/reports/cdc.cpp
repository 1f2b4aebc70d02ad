/*
 * Streams two built-in row changes and prints the metrics of the flushed batch. run_cdc feeds the
 * streamer and flushes it once after both changes are in; print_cdc reads only the metrics it is
 * given.
 */
#include "console/printer.hpp"
#include "console/style.hpp"
#include "reports/reports.hpp"

namespace brenquil::reports {

using console::Color;
using data_etl_engine::WalMutation;
using data_etl_engine::WalOperation;

void run_cdc() {
  console::print_line("{}", console::paint("🌊 [POSTGRESQL & MYSQL ZERO-CLOUD CDC STREAMER (RF2)]",
                                           Color::BrightYellow, true));
  data_etl_engine::CdcWalStreamer streamer;
  streamer.ingest(WalMutation{
      .table = "gst_invoices",
      .before = std::nullopt,
      .after = R"({"inv_no":"INV-992","gstin":"27AABCT1234F1Z5","tax":18000})",
      .lsn = 5001,
      .timestamp = 1730000000,
      .operation = WalOperation::Insert,
  });
  // An update carries the row before and after the change, while the insert above has no earlier
  // row.
  streamer.ingest(WalMutation{
      .table = "payments",
      .before = R"({"pay_id":"PAY-401","status":"PENDING"})",
      .after = R"({"pay_id":"PAY-401","status":"SETTLED"})",
      .lsn = 5002,
      .timestamp = 1730000100,
      .operation = WalOperation::Update,
  });
  // The flushed batch lives until print_cdc returns, so the reference to its metrics stays valid.
  print_cdc(streamer.flush_batch().metrics);
}

void print_cdc(const data_etl_engine::CdcStreamMetrics& metrics) {
  // green takes finished text, so the count is converted to a string first.
  console::print_line("  - Total WAL Mutations: {}",
                      console::green(std::to_string(metrics.total_mutations)));
  console::print_line("  - Inserts: {} | Updates: {} | Deletes: {}", metrics.inserts,
                      metrics.updates, metrics.deletes);
  console::print_line(
      "  - High Watermark LSN: {}",
      console::paint(std::to_string(metrics.high_watermark_lsn), Color::Cyan, false));
}

}  // namespace brenquil::reports
