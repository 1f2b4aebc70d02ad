/*
 * Checks that an Error built on another keeps it as cause, and that chain joins the messages and
 * the system's error text with colons.
 */
#include "self_update/error.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Error, ChainKeepsCausesBehindTheMessage) {
  const self_update::Error inner("inner", std::make_error_code(std::errc::permission_denied));
  const self_update::Error outer("outer", inner);
  EXPECT_EQ(outer.message(), "outer");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->os_error(), std::errc::permission_denied);
  EXPECT_EQ(outer.chain(), "outer: inner: " + inner.os_error().message());
}

}  // namespace
