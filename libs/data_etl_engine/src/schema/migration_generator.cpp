/*
 * Compares two column lists by name and builds one ALTER TABLE statement for each entry whose name
 * the other list lacks. Adds for target columns come first, then drops for source columns, each
 * group in the order of its own list. A column present in both lists gives no statement, even if
 * its type or nullability differs. Table name, column names and types go into the SQL text exactly
 * as given.
 */
#include "data_etl_engine/schema/migration_generator.hpp"

#include <algorithm>

namespace data_etl_engine {
namespace {

// Linear search on purpose: column lists are short, and no index is built.
bool has_column(std::span<const ColumnDef> columns, std::string_view name) {
  // The comparison is exact, so "Email" and "email" are two different columns.
  return std::ranges::any_of(columns, [name](const ColumnDef& c) { return c.name == name; });
}

std::string add_column_sql(std::string_view table, const ColumnDef& column) {
  std::string sql = "ALTER TABLE ";
  sql += table;
  sql += " ADD COLUMN ";
  sql += column.name;
  sql += ' ';
  sql += column.sql_type;
  sql += column.nullable ? " NULL;" : " NOT NULL DEFAULT 0;";
  return sql;
}

std::string drop_column_sql(std::string_view table, const ColumnDef& column) {
  std::string sql = "ALTER TABLE ";
  sql += table;
  sql += " DROP COLUMN ";
  sql += column.name;
  sql += ';';
  return sql;
}

}  // namespace

std::vector<MigrationStatement> generate_migration(std::string_view table_name,
                                                   std::span<const ColumnDef> source_columns,
                                                   std::span<const ColumnDef> target_columns) {
  std::vector<MigrationStatement> statements;
  for (const ColumnDef& column : target_columns) {
    if (!has_column(source_columns, column.name)) {
      statements.push_back({add_column_sql(table_name, column), "SAFE"});
    }
  }
  for (const ColumnDef& column : source_columns) {
    if (!has_column(target_columns, column.name)) {
      statements.push_back({drop_column_sql(table_name, column), "WARNING_DATA_LOSS"});
    }
  }
  return statements;
}

}  // namespace data_etl_engine
