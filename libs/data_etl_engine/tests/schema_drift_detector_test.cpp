/*
 * Runs detect_drift on pairs of hand-built schemas and compares the reports with written-out
 * results. A table of cases checks the verdict as a whole: the two flags, the name lists, the
 * action and the number of changes. A second test walks the changes one by one for their types and
 * order, and ties them to the missing list. The last tests cover the schema's handling of a
 * repeated column name and the type names, which also appear in the mutation texts.
 */
#include "data_etl_engine/cleaner/schema_drift_detector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace data_etl_engine {
namespace {

using ::testing::UnorderedElementsAreArray;
using Columns = std::vector<std::pair<std::string, ColumnType>>;

// Columns go in one at a time through add_column, so a name repeated in the list ends up as one
// column with its last type.
TableSchema schema(std::string table, const Columns& columns) {
  TableSchema s;
  s.table_name = std::move(table);
  for (const auto& [name, type] : columns) s.add_column(name, type);
  return s;
}

// One row of the table. Drift and breaking are separate flags because an added column alone is
// drift without being breaking.
struct DriftCase {
  std::string name;
  TableSchema expected;
  TableSchema observed;
  bool drift;
  bool breaking;
  std::vector<std::string> missing;    // compared as a set
  std::vector<std::string> mutations;  // compared as a set
  std::string_view action;
  // Missing, retyped and added columns together. Additions have no list in the row, so only this
  // count shows them: a rename lists one missing name but counts 2.
  std::size_t change_count;
};

// The rows fix these rules: a missing or retyped column is breaking and critical, additions alone
// give a notice, and the table name plays no part. Column names must match exactly, so "Phone"
// against "phone" is one column missing and one added.
TEST(SchemaDriftDetector, ClassifiesEveryKindOfDrift) {
  using enum ColumnType;
  const Columns base = {{"id", Integer}, {"phone", Text}, {"credit_limit", Float}};
  const std::vector<DriftCase> cases = {
      {"identical",
       schema("c", base),
       schema("c", base),
       false,
       false,
       {},
       {},
       DRIFT_ACTION_HEALTHY,
       0},
      {"both empty",
       schema("c", {}),
       schema("c", {}),
       false,
       false,
       {},
       {},
       DRIFT_ACTION_HEALTHY,
       0},
      {"different table names, same columns",
       schema("clients", base),
       schema("customers", base),
       false,
       false,
       {},
       {},
       DRIFT_ACTION_HEALTHY,
       0},
      {"only an added column",
       schema("c", base),
       schema("c", {{"id", Integer}, {"phone", Text}, {"credit_limit", Float}, {"email", Text}}),
       true,
       false,
       {},
       {},
       DRIFT_ACTION_NOTICE,
       1},
      {"empty expected, columns observed",
       schema("c", {}),
       schema("c", base),
       true,
       false,
       {},
       {},
       DRIFT_ACTION_NOTICE,
       3},
      {"everything missing",
       schema("c", base),
       schema("c", {}),
       true,
       true,
       {"id", "phone", "credit_limit"},
       {},
       DRIFT_ACTION_CRITICAL,
       3},
      {"retyped only",
       schema("c", base),
       schema("c", {{"id", Integer}, {"phone", Text}, {"credit_limit", Text}}),
       true,
       true,
       {},
       {"credit_limit: Float -> Text"},
       DRIFT_ACTION_CRITICAL,
       1},
      {"several retyped",
       schema("c", base),
       schema("c", {{"id", Timestamp}, {"phone", Boolean}, {"credit_limit", Float}}),
       true,
       true,
       {},
       {"id: Integer -> Timestamp", "phone: Text -> Boolean"},
       DRIFT_ACTION_CRITICAL,
       2},
      {"renamed with the same type",
       schema("c", {{"id", Integer}, {"phone", Text}}),
       schema("c", {{"id", Integer}, {"mobile", Text}}),
       true,
       true,
       {"phone"},
       {},
       DRIFT_ACTION_CRITICAL,
       2},
      {"names differing in letter case",
       schema("c", {{"Phone", Text}}),
       schema("c", {{"phone", Text}}),
       true,
       true,
       {"Phone"},
       {},
       DRIFT_ACTION_CRITICAL,
       2},
      {"names differing in trailing space",
       schema("c", {{"phone", Text}}),
       schema("c", {{"phone ", Text}}),
       true,
       true,
       {"phone"},
       {},
       DRIFT_ACTION_CRITICAL,
       2},
      {"missing, retyped and added at once",
       schema("c", {{"id", Integer},
                    {"phone", Text},
                    {"fax", Text},
                    {"credit_limit", Float},
                    {"active", Boolean}}),
       schema("c", {{"id", Integer}, {"credit_limit", Text}, {"active", Integer}, {"email", Text}}),
       true,
       true,
       {"phone", "fax"},
       {"credit_limit: Float -> Text", "active: Boolean -> Integer"},
       DRIFT_ACTION_CRITICAL,
       5},
      {"sample of the drift command",
       schema("clients", base),
       schema("clients", {{"id", Integer}, {"credit_limit", Text}}),
       true,
       true,
       {"phone"},
       {"credit_limit: Float -> Text"},
       DRIFT_ACTION_CRITICAL,
       2},
  };
  for (const DriftCase& c : cases) {
    // The checks below don't stop the loop, so the trace tells which row a failure belongs to.
    SCOPED_TRACE(c.name);
    const DriftReport report = detect_drift(c.expected, c.observed);
    EXPECT_EQ(report.drift_detected, c.drift);
    EXPECT_EQ(report.is_breaking, c.breaking);
    // The matcher ignores order but not repetition: a column reported twice fails.
    EXPECT_THAT(report.missing_columns, UnorderedElementsAreArray(c.missing));
    EXPECT_THAT(report.type_mutations, UnorderedElementsAreArray(c.mutations));
    EXPECT_EQ(report.recommended_action, c.action);
    EXPECT_EQ(report.changes.size(), c.change_count);
  }
}

// Against the expected schema, "gone" and "gone2" are missing, "retyped" goes from Float to
// Integer, and "new" and "new2" are added. That makes 2 + 1 + 2 = 5 changes; "kept" must yield
// none.
TEST(SchemaDriftDetector, ChangesCarryTheirTypesAndAdditionsComeLast) {
  using enum ColumnType;
  const TableSchema expected =
      schema("t", {{"gone", Timestamp}, {"kept", Text}, {"retyped", Float}, {"gone2", Boolean}});
  const TableSchema observed =
      schema("t", {{"new", Boolean}, {"kept", Text}, {"retyped", Integer}, {"new2", Float}});
  const DriftReport report = detect_drift(expected, observed);
  ASSERT_EQ(report.changes.size(), 5u);

  std::vector<std::string> missing;
  // Set at the first addition and never cleared, so a missing or retyped column anywhere after it
  // fails. The order between missing and retyped columns is left open.
  bool seen_added = false;
  for (const SchemaChange& change : report.changes) {
    SCOPED_TRACE(change.column);
    switch (change.kind) {
      case SchemaChangeKind::ColumnMissing:
        EXPECT_FALSE(seen_added) << "a missing column listed after an added one";
        // A missing column exists only in the expected schema, so its type must come from there;
        // for an added one it is the observed schema.
        EXPECT_EQ(change.column_type, expected.columns.at(change.column));
        missing.push_back(change.column);
        break;
      case SchemaChangeKind::TypeMutated:
        EXPECT_FALSE(seen_added) << "a retyped column listed after an added one";
        EXPECT_EQ(change.column, "retyped");
        EXPECT_EQ(change.from_type, Float);
        EXPECT_EQ(change.to_type, Integer);
        break;
      case SchemaChangeKind::ColumnAdded:
        seen_added = true;
        EXPECT_EQ(change.column_type, observed.columns.at(change.column));
        EXPECT_FALSE(expected.columns.contains(change.column));
        break;
    }
  }
  // The missing list follows the order of the changes.
  EXPECT_EQ(report.missing_columns, missing);
  // The comparison above would also hold with both lists empty, so the names themselves are
  // checked here.
  EXPECT_THAT(missing, UnorderedElementsAreArray({"gone", "gone2"}));
}

// The second call must overwrite the first: one column remains, with type Float.
TEST(SchemaDriftDetector, AddingAColumnTwiceReplacesItsType) {
  TableSchema s;
  s.add_column("price", ColumnType::Integer);
  s.add_column("price", ColumnType::Float);
  ASSERT_EQ(s.columns.size(), 1u);
  EXPECT_EQ(s.columns.at("price"), ColumnType::Float);
}

TEST(SchemaDriftDetector, ColumnTypeDisplayNames) {
  const std::vector<std::pair<ColumnType, std::string_view>> names = {
      {ColumnType::Integer, "Integer"},
      {ColumnType::Float, "Float"},
      {ColumnType::Text, "Text"},
      {ColumnType::Boolean, "Boolean"},
      {ColumnType::Timestamp, "Timestamp"}};
  for (const auto& [type, name] : names) {
    // The number identifies the type in a failure message even when its name is the thing that is
    // wrong.
    EXPECT_EQ(column_type_name(type), name) << "type " << static_cast<int>(type);
  }
  EXPECT_EQ(sizeof(ColumnType), 1u);
}

}  // namespace
}  // namespace data_etl_engine
