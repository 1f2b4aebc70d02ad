#pragma once

// The agent's tests: the platform's part (agent_spawn_posix_test.cpp,
// agent_spawn_windows_test.cpp) and a fixture that starts the probe program
// (support/agent_probe_main.cpp) as the agent, reads its report from the log
// and leaves no probe running and no file behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "state/agent_spawn.hpp"

namespace self_update::agent_test {

// The probe as this platform's spawn_agent names it.
std::filesystem::path probe_path();

// The log as the run opens it: for appending, here created empty; others
// may read it meanwhile. INVALID on failure.
NativeHandle open_log(const std::filesystem::path& path);
// The lock file opened and its lock taken without waiting, as the run holds
// it (POSIX: flock; Windows: no sharing), not inherited by other children.
// INVALID when another process holds it, or on failure.
NativeHandle take_lock(const std::filesystem::path& path);
void close_handle(NativeHandle handle);
// The probe's arguments that name the lock it inherits.
std::vector<std::string> lock_arguments(const std::filesystem::path& path, NativeHandle lock);

// A pipe whose ends any child would inherit, as a careless library's pipe
// would be (POSIX: no FD_CLOEXEC; Windows: inheritable handles).
struct LeakyPipe {
  NativeHandle read = UpdateLock::INVALID;
  NativeHandle write = UpdateLock::INVALID;
};
LeakyPipe open_leaky_pipe();
// Reads `read` until it ends; true at the end of the data with nothing read,
// false for data or an error. Blocks while any process holds the write end.
bool reads_end_of_file(NativeHandle read);

// Whether the process ended within `limit`; an ended child is reaped.
bool wait_for_exit(std::uint64_t pid, std::chrono::milliseconds limit);
// Ends the process at once and reaps it.
void kill_process(std::uint64_t pid);

// Long enough for any test to finish its checks while a probe sleeps.
inline constexpr std::chrono::milliseconds PROBE_LIFETIME{30'000};
// How long a probe may take to report or to end: only a bound for a hung
// test, never a speed goal.
inline constexpr std::chrono::milliseconds PATIENCE{30'000};

class AgentSpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("agent_spawn_test_" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    log_path_ = dir_ / "agent.log";
    lock_path_ = dir_ / "agent.lock";
  }

  void TearDown() override {
    for (const std::uint64_t pid : running_) kill_process(pid);
    for (const NativeHandle handle : handles_) close_handle(handle);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A handle closed at the end of the test unless closed before by close().
  NativeHandle keep(NativeHandle handle) {
    if (handle != UpdateLock::INVALID) handles_.push_back(handle);
    return handle;
  }
  void close(NativeHandle handle) {
    std::erase(handles_, handle);
    close_handle(handle);
  }

  // spawn_agent with the probe, remembering the process to end it later.
  Result<std::uint64_t> spawn(std::vector<std::string> arguments, NativeHandle log,
                              NativeHandle lock) {
    Result<std::uint64_t> pid = spawn_agent({probe_path(), std::move(arguments), log, lock, dir_});
    if (pid) running_.push_back(*pid);
    return pid;
  }

  // Waits for the probe to end; false if it did not within PATIENCE.
  bool wait_for_end(std::uint64_t pid) {
    if (!wait_for_exit(pid, PATIENCE)) return false;
    std::erase(running_, pid);
    return true;
  }
  // Ends the probe now.
  void end(std::uint64_t pid) {
    kill_process(pid);
    std::erase(running_, pid);
  }

  // The log's lines (without line ends) so far.
  std::vector<std::string> log_lines() const {
    std::ifstream in(log_path_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.ends_with('\r')) line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // The log's lines once the probe has written "ready" (or once PATIENCE
  // has passed, when the caller's checks then fail on what is there).
  std::vector<std::string> report_when_ready() const {
    const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
    for (;;) {
      std::vector<std::string> lines = log_lines();
      if (std::ranges::find(lines, "ready") != lines.end() ||
          std::chrono::steady_clock::now() > give_up) {
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The value of the report line "<name>: <value>", or "(no line)".
  static std::string value_of(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
      if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
    }
    return "(no line)";
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const std::string& line : lines) out << line << '\n';
    return out.str();
  }

  std::filesystem::path dir_;
  std::filesystem::path log_path_;
  std::filesystem::path lock_path_;

 private:
  std::vector<std::uint64_t> running_;
  std::vector<NativeHandle> handles_;
};

}  // namespace self_update::agent_test
