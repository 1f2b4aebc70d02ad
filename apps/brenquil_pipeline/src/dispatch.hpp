#pragma once

#include "cli.hpp"

namespace brenquil {

// Runs exactly one subcommand on the calling thread; an absent command runs
// the demonstration.
void dispatch(const Cli& cli);

}  // namespace brenquil
