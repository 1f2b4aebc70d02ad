/*
 * Compares two column lists of a sample table and prints the generated SQL, one line per statement
 * with its risk in brackets before it.
 */
#include <array>

#include "console/printer.hpp"
#include "console/style.hpp"
#include "reports/reports.hpp"

namespace brenquil::reports {

using console::Color;
using data_etl_engine::ColumnDef;

void run_migrate() {
  console::print_line(
      "{}", console::paint("🗄️ [POSTGRESQL / MYSQL SCHEMA DIFF & MIGRATION GENERATOR (FA13)]",
                           Color::BrightBlue, true));
  const std::array<ColumnDef, 2> source{{
      {"id", "BIGINT", false},
      {"email", "VARCHAR(255)", true},
  }};
  // Against `source`, `id` is unchanged, `email` is gone and `aadhaar_vault_token` is new.
  const std::array<ColumnDef, 2> target{{
      {"id", "BIGINT", false},
      {"aadhaar_vault_token", "VARCHAR(64)", false},
  }};
  print_migrate(data_etl_engine::generate_migration("customers", source, target));
}

// Statements are printed in the order given; an empty span prints nothing, which leaves the banner
// alone.
void print_migrate(std::span<const data_etl_engine::MigrationStatement> statements) {
  for (const auto& statement : statements) {
    console::print_line("  [{}] {}", console::paint(statement.risk, Color::Yellow, false),
                        console::paint(statement.sql, Color::Cyan, false));
  }
}

}  // namespace brenquil::reports
