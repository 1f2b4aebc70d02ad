/*
 * Passes three fixed log lines to the sniffer and prints its counts and throughput. `run_syslog`
 * owns the lines, and `print_syslog` needs nothing but the finished report.
 */
#include <array>

#include "console/format.hpp"
#include "console/printer.hpp"
#include "console/style.hpp"
#include "reports/reports.hpp"

namespace brenquil::reports {

using console::Color;

void run_syslog() {
  console::print_line("{}", console::paint("⚡ [100K LOGS/SEC SYSLOG SNIFFER (FA5/FA8/FA9)]",
                                           Color::BrightMagenta, true));
  // The sample has one line each at INFO, WARN and ERROR, which makes the printed counts easy to
  // compare with the input.
  const std::array<std::string, 3> lines{
      "2026-11-06T10:15:01Z INFO gateway_core Healthcheck 200 OK",
      "2026-11-06T10:15:02Z WARN cache_node Eviction rate high",
      "2026-11-06T10:15:03Z ERROR auth_enclave Decryption key expired",
  };
  // The span only views the local array, which stays alive until the call has returned.
  print_syslog(data_etl_engine::sniff_lines(std::span<const std::string>(lines)));
}

void print_syslog(const data_etl_engine::SyslogSniffReport& report) {
  console::print_line("  - Lines Processed: {}", report.lines_processed);
  console::print_line("  - Errors Found: {}", console::red(std::to_string(report.errors)));
  console::print_line("  - Warnings: {}",
                      console::paint(std::to_string(report.warnings), Color::Yellow, false));
  console::print_line("  - Throughput: {} lines/sec",
                      console::fixed(report.throughput_lines_per_sec, 0));
}

}  // namespace brenquil::reports
