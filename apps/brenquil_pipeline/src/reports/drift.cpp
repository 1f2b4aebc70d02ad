/*
 * Compares an expected and an observed schema of one sample table and prints the differences the
 * engine reports. `run_drift` builds both schemas column by column, and `print_drift` turns the
 * resulting report into coloured lines.
 */
#include "console/format.hpp"
#include "console/printer.hpp"
#include "console/style.hpp"
#include "reports/reports.hpp"

namespace brenquil::reports {

using console::Color;
using data_etl_engine::ColumnType;

void run_drift() {
  console::print_line("{}", console::paint("🛡️ [SCHEMA DRIFT & PIPELINE CRASH SENTINEL (RF5)]",
                                           Color::BrightRed, true));
  data_etl_engine::TableSchema expected{.table_name = "clients", .columns = {}};
  expected.add_column("id", ColumnType::Integer);
  expected.add_column("phone", ColumnType::Text);
  expected.add_column("credit_limit", ColumnType::Float);
  // Against `expected`, this side lacks `phone` and gives `credit_limit` as Text instead of Float,
  // while `id` agrees. The sample thus holds one missing column and one changed type.
  data_etl_engine::TableSchema observed{.table_name = "clients", .columns = {}};
  observed.add_column("id", ColumnType::Integer);
  observed.add_column("credit_limit", ColumnType::Text);
  print_drift(data_etl_engine::detect_drift(expected, observed));
}

void print_drift(const data_etl_engine::DriftReport& report) {
  // The two flags are printed independently of each other, so a report with drift that is not
  // breaking shows a red line followed by a green one.
  console::print_line("  - Drift Detected: {}",
                      report.drift_detected ? console::red("YES (ALARM)") : console::green("NO"));
  console::print_line("  - Breaking Change: {}", report.is_breaking
                                                     ? console::red("TRUE (CRITICAL)")
                                                     : console::green("FALSE"));
  console::print_line("  - Missing Columns: {}", console::debug_list(report.missing_columns));
  console::print_line("  - Type Mutated: {}", console::debug_list(report.type_mutations));
  console::print_line("  - Recommended Action: {}",
                      console::paint(report.recommended_action, Color::Yellow, false));
}

}  // namespace brenquil::reports
