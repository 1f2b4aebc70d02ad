/*
 * Compares two column maps in two passes and derives a verdict from the differences. The first
 * pass looks up each expected column in the observed schema; the second finds observed names that
 * the expected schema lacks. The missing names and mutation texts are then drawn from the finished
 * change list, and the verdict reads those two lists, so they must be filled before it is chosen.
 */
#include "data_etl_engine/cleaner/schema_drift_detector.hpp"

#include <cstddef>

namespace data_etl_engine {
namespace {

std::string type_mutation_text(const SchemaChange& change) {
  // "{column}: {from} -> {to}"
  const std::string_view from = column_type_name(change.from_type);
  const std::string_view to = column_type_name(change.to_type);
  std::string text;
  // The 6 counts the two separators, 2 bytes and 4 bytes; "credit_limit: Float -> Text" takes 12 +
  // 5 + 4 + 6 = 27.
  text.reserve(change.column.size() + from.size() + to.size() + 6);
  text.append(change.column).append(": ").append(from).append(" -> ").append(to);
  return text;
}

}  // namespace

std::string_view column_type_name(ColumnType type) noexcept {
  switch (type) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Float:
      return "Float";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Boolean:
      return "Boolean";
    case ColumnType::Timestamp:
      return "Timestamp";
  }
  // Reached only by a value outside the enumeration; with no default label, a compiler can warn
  // about a member that has no case.
  return "Unknown";
}

DriftReport detect_drift(const TableSchema& expected, const TableSchema& observed) {
  DriftReport report;
  std::vector<SchemaChange>& changes = report.changes;

  // Expected columns that are gone or retyped.
  for (const auto& [name, expected_type] : expected.columns) {
    const auto found = observed.columns.find(name);
    if (found == observed.columns.end()) {
      changes.push_back(SchemaChange{
          .kind = SchemaChangeKind::ColumnMissing, .column = name, .column_type = expected_type});
    } else if (found->second != expected_type) {
      changes.push_back(SchemaChange{.kind = SchemaChangeKind::TypeMutated,
                                     .column = name,
                                     .from_type = expected_type,
                                     .to_type = found->second});
    }
  }
  // Observed columns that are new.
  for (const auto& [name, observed_type] : observed.columns) {
    // Only absence matters here: a name in both maps was already compared above, so a retyped
    // column is not reported twice.
    if (!expected.columns.contains(name)) {
      changes.push_back(SchemaChange{
          .kind = SchemaChangeKind::ColumnAdded, .column = name, .column_type = observed_type});
    }
  }

  for (const SchemaChange& change : changes) {
    if (change.kind == SchemaChangeKind::ColumnMissing) {
      report.missing_columns.push_back(change.column);
    } else if (change.kind == SchemaChangeKind::TypeMutated) {
      report.type_mutations.push_back(type_mutation_text(change));
    }
  }

  report.drift_detected = !changes.empty();
  if (changes.empty()) {
    report.is_breaking = false;
    report.recommended_action = DRIFT_ACTION_HEALTHY;
  } else if (!report.missing_columns.empty() || !report.type_mutations.empty()) {
    // One missing or retyped column makes the whole report breaking, however many additions
    // accompany it.
    report.is_breaking = true;
    report.recommended_action = DRIFT_ACTION_CRITICAL;
  } else {
    report.is_breaking = false;
    report.recommended_action = DRIFT_ACTION_NOTICE;
  }
  return report;
}

}  // namespace data_etl_engine
