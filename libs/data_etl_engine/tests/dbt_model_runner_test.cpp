/*
 * Checks that run_models reports success and gives the length of the list as both counts, whatever
 * the models contain. The duration is checked against its floor of 0.05 ms alone.
 */
#include "data_etl_engine/transform/dbt_model_runner.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using data_etl_engine::DbtModel;
using data_etl_engine::run_models;

TEST(DbtModelRunner, EmptyListSucceedsWithZeroCountsAndFlooredDuration) {
  const auto result = run_models({});
  EXPECT_EQ(result.status, "SUCCESS");
  EXPECT_EQ(result.models_compiled, 0u);
  EXPECT_EQ(result.models_executed, 0u);
  EXPECT_GE(result.duration_ms, 0.05);
}

TEST(DbtModelRunner, CountsEveryModelWhateverItsContent) {
  // The last model has malformed SQL and an unknown dependency, yet counts like the other two.
  const std::vector<DbtModel> models = {
      {"stg_orders", "SELECT id, user_id, amount FROM raw_orders", "view", {}},
      {"mrt_revenue",
       "SELECT user_id, SUM(amount) FROM stg_orders GROUP BY user_id",
       "table",
       {"stg_orders"}},
      {"broken", "SELEC nonsense FROM", "table", {"no_such_model"}},
  };
  const auto result = run_models(models);
  EXPECT_EQ(result.status, "SUCCESS");
  EXPECT_EQ(result.models_compiled, 3u);
  EXPECT_EQ(result.models_executed, 3u);
  EXPECT_GE(result.duration_ms, 0.05);
}

}  // namespace
