#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace data_etl_engine {

// Logical type of a column. Two types are equal only when they are the same
// member.
enum class ColumnType : std::uint8_t { Integer, Float, Text, Boolean, Timestamp };

// The member's display name, spelled as the member ("Integer", "Float",
// "Text", "Boolean", "Timestamp"); "Unknown" for a value outside the
// enumeration.
[[nodiscard]] std::string_view column_type_name(ColumnType type) noexcept;

// The schema of one table. Column names compare byte for byte (case-sensitive,
// no trimming). The map's iteration order is unspecified.
struct TableSchema {
  std::string table_name;  // carried, never read by the detector
  std::unordered_map<std::string, ColumnType> columns;

  // Inserts a column; a name already present gets the new type and keeps one
  // entry.
  void add_column(std::string name, ColumnType type) {
    columns.insert_or_assign(std::move(name), type);
  }
};

enum class SchemaChangeKind : std::uint8_t { ColumnAdded, ColumnMissing, TypeMutated };

// One difference between an expected and an observed schema.
struct SchemaChange {
  SchemaChangeKind kind = SchemaChangeKind::ColumnAdded;
  std::string column;
  // ColumnAdded: the observed type; ColumnMissing: the expected type. Unused
  // (Integer) for TypeMutated.
  ColumnType column_type = ColumnType::Integer;
  // TypeMutated only: the expected and the observed type; Integer otherwise.
  ColumnType from_type = ColumnType::Integer;
  ColumnType to_type = ColumnType::Integer;
};

// The three verdict texts of `DriftReport::recommended_action`.
inline constexpr std::string_view DRIFT_ACTION_HEALTHY = "HEALTHY: Schema 100% synchronized.";
inline constexpr std::string_view DRIFT_ACTION_CRITICAL =
    "CRITICAL ALARM: Halt pipeline ingestion to prevent downstream data corruption. Apply "
    "schema migration.";
inline constexpr std::string_view DRIFT_ACTION_NOTICE =
    "NOTICE: Non-breaking schema addition detected. Safe to continue.";

// The detector's result; the caller owns it.
struct DriftReport {
  // Every difference: first the expected schema's columns that are missing or
  // retyped, then the observed schema's added columns; within each group in
  // the map's (unspecified) iteration order.
  std::vector<SchemaChange> changes;
  bool drift_detected = false;  // changes is not empty (additions included)
  bool is_breaking = false;     // a column is missing or retyped
  // Names of the missing columns, in the order of `changes` (unspecified
  // order when two or more).
  std::vector<std::string> missing_columns;
  // "{column}: {from} -> {to}" per retyped column, e.g.
  // "credit_limit: Float -> Text"; order as for missing_columns.
  std::vector<std::string> type_mutations;
  // DRIFT_ACTION_HEALTHY (no changes), DRIFT_ACTION_CRITICAL (breaking) or
  // DRIFT_ACTION_NOTICE (only additions).
  std::string recommended_action;
};

// Compares the schema that consumers rely on (`expected`) with the schema that
// arrived (`observed`). Table names are ignored. Pure: never fails, keeps no
// state; any two schemas, empty ones included, yield a report.
[[nodiscard]] DriftReport detect_drift(const TableSchema& expected, const TableSchema& observed);

}  // namespace data_etl_engine
