#include "state/agent_spawn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/agent_spawn_fixture.hpp"

namespace self_update::agent_test {
namespace {

std::vector<std::string> arguments_in(const std::vector<std::string>& lines) {
  std::vector<std::string> arguments;
  for (const std::string& line : lines) {
    if (line.starts_with("argument: ")) arguments.push_back(line.substr(10));
  }
  return arguments;
}

// Arguments that a naive command line would split, join or change.
TEST_F(AgentSpawnTest, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {"plain",
                                              "two words",
                                              "",
                                              "tab\there",
                                              "\"quoted\"",
                                              "in\"side",
                                              "back\\slash",
                                              "trailing\\",
                                              "end space \\",
                                              "\\\"",
                                              "\\\\\"x\\\\",
                                              "a\\\\ b\\\\",
                                              "\xc3\xbc\xe2\x82\xac \xf0\x9d\x84\x9e",
                                              "--not-an-option"};
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = keep(take_lock(lock_path_));
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);

  const Result<std::uint64_t> pid = spawn(arguments, log, lock);
  ASSERT_TRUE(pid.has_value()) << pid.error().chain();
  ASSERT_TRUE(wait_for_end(*pid));

  const std::vector<std::string> received = arguments_in(log_lines());
  ASSERT_EQ(received.size(), arguments.size()) << joined(log_lines());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(received[i], arguments[i]) << "argument " << i;
  }
}

// Standard output and error both reach the log, in the order written;
// standard input is the null device, at its end at once.
TEST_F(AgentSpawnTest, StandardStreamsAreTheLogAndTheNullDevice) {
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = keep(take_lock(lock_path_));
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);

  const Result<std::uint64_t> pid = spawn({}, log, lock);
  ASSERT_TRUE(pid.has_value()) << pid.error().chain();
  ASSERT_TRUE(wait_for_end(*pid));

  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(value_of(lines, "standard input"), "end of file") << joined(lines);
  ASSERT_GE(lines.size(), 3U) << joined(lines);
  EXPECT_EQ(lines[lines.size() - 3], "standard error: the log") << joined(lines);
  EXPECT_EQ(lines[lines.size() - 2], "ready") << joined(lines);
  EXPECT_EQ(lines[lines.size() - 1], "exit") << joined(lines);
}

// A pipe the run left inheritable is not held by the agent: its reader sees
// the end as soon as the run closes the write end, while the agent lives on.
TEST_F(AgentSpawnTest, DoesNotHoldTheCallersPipe) {
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = keep(take_lock(lock_path_));
  const LeakyPipe pipe = open_leaky_pipe();
  keep(pipe.read);
  keep(pipe.write);
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);
  ASSERT_NE(pipe.read, UpdateLock::INVALID);
  ASSERT_NE(pipe.write, UpdateLock::INVALID);

  const Result<std::uint64_t> pid =
      spawn({"--sleep-ms=" + std::to_string(PROBE_LIFETIME.count())}, log, lock);
  ASSERT_TRUE(pid.has_value()) << pid.error().chain();
  const std::vector<std::string> lines = report_when_ready();
  ASSERT_EQ(value_of(lines, "standard error"), "the log") << joined(lines);

  close(pipe.write);
  EXPECT_TRUE(reads_end_of_file(pipe.read));
  EXPECT_FALSE(wait_for_exit(*pid, std::chrono::milliseconds(0)))
      << "the read ended only with the probe";
}

// The agent holds the lock it inherits once the run has let go of its own
// copy, and its end releases it.
TEST_F(AgentSpawnTest, HoldsTheLockUntilItEnds) {
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = take_lock(lock_path_);
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);

  std::vector<std::string> arguments = lock_arguments(lock_path_, lock);
  arguments.push_back("--sleep-ms=" + std::to_string(PROBE_LIFETIME.count()));
  const Result<std::uint64_t> pid = spawn(arguments, log, lock);
  close_handle(lock);
  ASSERT_TRUE(pid.has_value()) << pid.error().chain();
  const std::vector<std::string> lines = report_when_ready();
  EXPECT_EQ(value_of(lines, "lock"), "held") << joined(lines);

  const NativeHandle while_running = keep(take_lock(lock_path_));
  EXPECT_EQ(while_running, UpdateLock::INVALID) << "the lock was free with the probe running";

  end(*pid);
  const NativeHandle after = keep(take_lock(lock_path_));
  EXPECT_NE(after, UpdateLock::INVALID) << "the lock stayed held after the probe ended";
}

// Every failure has the one message, with the system's error as cause.
TEST_F(AgentSpawnTest, FailuresCarryTheirMessage) {
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = keep(take_lock(lock_path_));
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);
  struct Case {
    const char* name;
    AgentLaunch launch;
  };
  const std::vector<Case> cases = {
      {"missing executable", {dir_ / "no-such-program", {}, log, lock, {}}},
      {"a folder as executable", {dir_, {}, log, lock, {}}},
      {"no log", {probe_path(), {}, UpdateLock::INVALID, lock, {}}},
      {"no lock", {probe_path(), {}, log, UpdateLock::INVALID, {}}},
      {"NUL in an argument", {probe_path(), {std::string("a\0b", 3)}, log, lock, {}}},
      {"a missing working directory", {probe_path(), {}, log, lock, dir_ / "no-such-folder"}},
  };
  for (const Case& c : cases) {
    const Result<std::uint64_t> pid = spawn_agent(c.launch);
    if (pid) kill_process(*pid);
    ASSERT_FALSE(pid.has_value()) << c.name;
    EXPECT_EQ(pid.error().message(), "Failed to start the background update agent") << c.name;
    EXPECT_TRUE(pid.error().os_error()) << c.name;
  }
}

}  // namespace
}  // namespace self_update::agent_test
