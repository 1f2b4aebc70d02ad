/*
 * Checks elapsed_ms with constructed time points: zero and negative differences give the floor,
 * and longer ones come back in milliseconds with the fraction kept.
 */
#include "data_etl_engine/common/elapsed.hpp"

#include <gtest/gtest.h>

namespace {

using data_etl_engine::elapsed_ms;
using data_etl_engine::MonotonicClock;
using namespace std::chrono_literals;

TEST(ElapsedMs, FloorAndNegativeDifference) {
  const auto t0 = MonotonicClock::time_point{} + 10s;
  EXPECT_EQ(elapsed_ms(t0, t0, 0.05), 0.05);
  EXPECT_EQ(elapsed_ms(t0, t0 - 1s, 0.01), 0.01);
  EXPECT_EQ(elapsed_ms(t0, t0 + 1500ms, 0.01), 1500.0);
  EXPECT_DOUBLE_EQ(elapsed_ms(t0, t0 + 2s + 250us, 0.0), 2000.25);
}

}  // namespace
