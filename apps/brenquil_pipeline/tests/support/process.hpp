#pragma once

#include <map>
#include <string>
#include <vector>

namespace brenquil::testing {

// Where the child's standard output goes.
enum class StdoutTarget {
  Capture,     // a pipe read to the end
  ClosedPipe,  // a pipe whose read end is closed before the child starts
  DevFull,     // /dev/full: every write fails with "No space left on device"
};

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs `exe` with `args` and exactly the environment `env` (nothing
// inherited), waits for it and returns what it printed and its status.
ProcessResult run_process(const std::string& exe, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          StdoutTarget target = StdoutTarget::Capture);

}  // namespace brenquil::testing
