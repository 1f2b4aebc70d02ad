#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenquil::testing {

// Where the child's standard output goes.
enum class StdoutTarget {
  Capture,     // a pipe read to the end
  ClosedPipe,  // a pipe whose read end is closed before the child starts
  DevFull,     // a device on which every write fails for lack of space (POSIX only)
};

// Whether this platform offers `target`.
bool stdout_target_available(StdoutTarget target);

// The system's error text that a write to `target` fails with, where the
// tests may rely on it (the build machine's C library); nullopt elsewhere.
std::optional<std::string> failed_write_text(StdoutTarget target);

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs `exe` with `args` and exactly the environment `env` (nothing
// inherited; on Windows the few variables every process needs to start, such
// as SystemRoot, are passed on as well), waits for it and returns what it
// printed and its status.
ProcessResult run_process(const std::string& exe, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          StdoutTarget target = StdoutTarget::Capture);

}  // namespace brenquil::testing
