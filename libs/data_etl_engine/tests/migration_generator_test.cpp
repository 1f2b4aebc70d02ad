/*
 * Checks the SQL and the risk label that generate_migration produces for pairs of source and
 * target column lists. Most results are rendered as one string per statement and compared as whole
 * lists, so a missing, extra or misplaced statement fails as well as a wrong text. The cases fix
 * the rules callers can rely on: adds before drops, list order within each group, and matching by
 * exact name alone.
 */
#include "data_etl_engine/schema/migration_generator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using data_etl_engine::ColumnDef;
using data_etl_engine::generate_migration;
using data_etl_engine::MigrationStatement;

// "risk sql" per statement, so that a mismatch shows the whole list.
std::vector<std::string> render(const std::vector<MigrationStatement>& statements) {
  std::vector<std::string> out;
  for (const auto& s : statements) out.push_back(s.risk + " " + s.sql);
  return out;
}

// The shared id column yields nothing. The token column exists just in the target and is added;
// email exists just in the source and is dropped. ElementsAre also checks the order and that
// nothing follows.
TEST(MigrationGenerator, SampleTableGivesOneAddThenOneDrop) {
  const std::vector<ColumnDef> source = {{"id", "BIGINT", false}, {"email", "VARCHAR(255)", true}};
  const std::vector<ColumnDef> target = {{"id", "BIGINT", false},
                                         {"aadhaar_vault_token", "VARCHAR(64)", false}};
  EXPECT_THAT(
      render(generate_migration("customers", source, target)),
      testing::ElementsAre(
          "SAFE ALTER TABLE customers ADD COLUMN aadhaar_vault_token VARCHAR(64) NOT NULL DEFAULT "
          "0;",
          "WARNING_DATA_LOSS ALTER TABLE customers DROP COLUMN email;"));
}

// Each entry is looked up in the other list alone, never among its own neighbours, so two x in the
// source and two y in the target give two adds and two drops. By the same lookup, a name that
// differs just in case becomes an add of the new spelling and a drop of the old one.
TEST(MigrationGenerator, StatementsForEdgeCases) {
  struct Case {
    const char* what;
    std::vector<ColumnDef> source;
    std::vector<ColumnDef> target;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"identical lists", {{"id", "BIGINT", false}}, {{"id", "BIGINT", false}}, {}},
      {"both empty", {}, {}, {}},
      {"type and nullability changes are not detected",
       {{"id", "INT", true}},
       {{"id", "BIGINT", false}},
       {}},
      {"nullable add gets NULL",
       {},
       {{"note", "TEXT", true}},
       {"SAFE ALTER TABLE t ADD COLUMN note TEXT NULL;"}},
      {"non-nullable add gets DEFAULT 0 whatever the type",
       {},
       {{"code", "VARCHAR(8)", false}, {"n", "INT", false}},
       {"SAFE ALTER TABLE t ADD COLUMN code VARCHAR(8) NOT NULL DEFAULT 0;",
        "SAFE ALTER TABLE t ADD COLUMN n INT NOT NULL DEFAULT 0;"}},
      {"empty target drops every source column in source order",
       {{"b", "INT", true}, {"a", "INT", true}},
       {},
       {"WARNING_DATA_LOSS ALTER TABLE t DROP COLUMN b;",
        "WARNING_DATA_LOSS ALTER TABLE t DROP COLUMN a;"}},
      {"adds come first even when the dropped column is listed first",
       {{"old", "INT", true}, {"id", "INT", false}},
       {{"id", "INT", false}, {"new1", "INT", true}, {"new2", "INT", false}},
       {"SAFE ALTER TABLE t ADD COLUMN new1 INT NULL;",
        "SAFE ALTER TABLE t ADD COLUMN new2 INT NOT NULL DEFAULT 0;",
        "WARNING_DATA_LOSS ALTER TABLE t DROP COLUMN old;"}},
      {"names are case-sensitive",
       {{"Email", "TEXT", true}},
       {{"email", "TEXT", true}},
       {"SAFE ALTER TABLE t ADD COLUMN email TEXT NULL;",
        "WARNING_DATA_LOSS ALTER TABLE t DROP COLUMN Email;"}},
      {"a duplicated column yields duplicated statements",
       {{"x", "INT", true}, {"x", "INT", true}},
       {{"y", "INT", true}, {"y", "INT", true}},
       {"SAFE ALTER TABLE t ADD COLUMN y INT NULL;", "SAFE ALTER TABLE t ADD COLUMN y INT NULL;",
        "WARNING_DATA_LOSS ALTER TABLE t DROP COLUMN x;",
        "WARNING_DATA_LOSS ALTER TABLE t DROP COLUMN x;"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(generate_migration("t", c.source, c.target)), c.expected) << c.what;
  }
}

// The double quotes are part of the column name that is passed in, and the table name carries its
// schema; both must reach the SQL unchanged, as must the space inside the type.
TEST(MigrationGenerator, TextsAreCopiedVerbatim) {
  const std::vector<ColumnDef> target = {{"\"Mixed Col\"", "numeric(10, 2)", true}};
  const auto statements = generate_migration("public.Orders", {}, target);
  // Stops the test before statements[0] is read from an empty list.
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].sql,
            "ALTER TABLE public.Orders ADD COLUMN \"Mixed Col\" numeric(10, 2) NULL;");
  EXPECT_EQ(statements[0].risk, "SAFE");
}

}  // namespace
