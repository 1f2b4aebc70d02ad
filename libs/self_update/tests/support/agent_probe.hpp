#pragma once

// The platform's part of the agent probe (agent_probe_main.cpp), a program
// the agent's tests start as the agent and that reports what it inherited.

#include <string>
#include <vector>

namespace agent_probe {

// The program's arguments after its name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// Report lines on the handles, session, terminal or console and signals the
// process has. `lock_path` is the lock file's path (empty: none given);
// `lock_handle` the lock's handle value where the platform passes one.
std::vector<std::string> platform_report(const std::string& lock_path,
                                         const std::string& lock_handle);

}  // namespace agent_probe
