/*
 * Prints the storage estimate for the bucket and size given on the command line. run_compress
 * passes both unchanged to the engine, and print_compress formats the returned report without
 * computing any figure itself.
 */
#include "console/format.hpp"
#include "console/printer.hpp"
#include "console/style.hpp"
#include "reports/reports.hpp"

namespace brenquil::reports {

using console::Color;

void run_compress(const command::Compress& args) {
  console::print_line("{}", console::paint("💰 [AWS S3 & R2 STORAGE BILL COMPRESSOR (RF11/FC1)]",
                                           Color::BrightYellow, true));
  print_compress(data_etl_engine::compress_storage_bill(args.bucket, args.size_gb));
}

void print_compress(const data_etl_engine::StorageBillReport& report) {
  console::print_line("  - Target Bucket: {}", console::paint(report.bucket, Color::Cyan, false));
  console::print_line("  - Uncompressed Storage: {} GB", console::fixed(report.uncompressed_gb, 1));
  console::print_line("  - Parquet Snappy Size: {} GB", console::fixed(report.compressed_gb, 1));
  // The number is formatted before it is coloured, since green takes finished text. The percent
  // sign belongs to the template and stays uncoloured.
  console::print_line("  - Monthly Bill Slashed By: {}%",
                      console::green(console::fixed(report.reduction_pct, 1)));
  console::print_line("  - Estimated Annual Dollar Savings: ${} USD",
                      console::fixed(report.annual_savings_usd, 2));
}

}  // namespace brenquil::reports
