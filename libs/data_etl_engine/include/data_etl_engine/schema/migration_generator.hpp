#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace data_etl_engine {

// One column of a table. `sql_type` is spelled exactly as it must appear in a
// statement, for example "BIGINT" or "VARCHAR(255)".
struct ColumnDef {
  std::string name;
  std::string sql_type;
  bool nullable = false;
};

// One generated statement: the complete SQL text ending in ";" and its risk,
// "SAFE" for an added column or "WARNING_DATA_LOSS" for a dropped one.
struct MigrationStatement {
  std::string sql;
  std::string risk;
};

// Statements that turn a table with `source_columns` into one with
// `target_columns`, matching columns by exact, case-sensitive name only (type
// and nullability changes are not detected):
// - first, for each target column absent from the source, in target order:
//   "ALTER TABLE <table> ADD COLUMN <name> <sql_type> <NULL | NOT NULL DEFAULT 0>;"
//   with risk "SAFE";
// - then, for each source column absent from the target, in source order:
//   "ALTER TABLE <table> DROP COLUMN <name>;" with risk "WARNING_DATA_LOSS".
// Texts are copied verbatim (no quoting or escaping); a column listed twice
// yields two identical statements. Empty lists are valid. Never fails; reads
// its inputs only; thread-safe for concurrent calls.
std::vector<MigrationStatement> generate_migration(std::string_view table_name,
                                                   std::span<const ColumnDef> source_columns,
                                                   std::span<const ColumnDef> target_columns);

}  // namespace data_etl_engine
