#include "cli.hpp"

#include <gtest/gtest.h>

TEST(Cli, Placeholder) { SUCCEED(); }
