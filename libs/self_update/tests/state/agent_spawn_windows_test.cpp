#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "state/agent_spawn_fixture.hpp"

namespace self_update::agent_test {

// Wine maps drive Z: to the root of the machine it runs on.
std::filesystem::path probe_path() {
  const std::string path = SELF_UPDATE_AGENT_PROBE;
  return path.starts_with('/') ? "Z:" + path : path;
}

namespace {

NativeHandle native(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? UpdateLock::INVALID
                                        : reinterpret_cast<NativeHandle>(handle);
}

HANDLE windows_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

NativeHandle open_log(const std::filesystem::path& path) {
  return native(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

NativeHandle take_lock(const std::filesystem::path& path) {
  return native(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

void close_handle(NativeHandle handle) { ::CloseHandle(windows_handle(handle)); }

std::vector<std::string> lock_arguments(const std::filesystem::path& path, NativeHandle lock) {
  const std::u8string utf8 = path.u8string();
  return {"--lock=" + std::string(utf8.begin(), utf8.end()),
          "--lock-handle=" + std::to_string(lock)};
}

LeakyPipe open_leaky_pipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inheritable, 0)) return {};
  return {native(read), native(write)};
}

bool reads_end_of_file(NativeHandle read) {
  char byte = 0;
  DWORD n = 0;
  if (::ReadFile(windows_handle(read), &byte, 1, &n, nullptr)) return false;
  return ::GetLastError() == ERROR_BROKEN_PIPE;
}

// A process that can no longer be opened has ended and been forgotten.
bool wait_for_exit(std::uint64_t pid, std::chrono::milliseconds limit) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
  ::CloseHandle(process);
  return waited == WAIT_OBJECT_0;
}

void kill_process(std::uint64_t pid) {
  const HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
}

namespace {

// Gives the test a console for its life when it runs without one, so that a
// child that is not detached would have one to share. (Wine started without
// a terminal has no console and allocates none: there the check shows less.)
class ConsoleForTest {
 public:
  ConsoleForTest() {
    DWORD process = 0;
    if (::GetConsoleProcessList(&process, 1) == 0) allocated_ = ::AllocConsole() != FALSE;
  }
  ~ConsoleForTest() {
    if (allocated_) ::FreeConsole();
  }
  ConsoleForTest(const ConsoleForTest&) = delete;
  ConsoleForTest& operator=(const ConsoleForTest&) = delete;

 private:
  bool allocated_ = false;
};

// The agent has no console though the run has one, the null device as
// standard input and the log, at the run's handle value, as standard output
// and error.
TEST_F(AgentSpawnTest, HasNoConsoleAndTheGivenStandardHandles) {
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = keep(take_lock(lock_path_));
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);

  Result<std::uint64_t> pid = std::unexpected(Error("not started"));
  {
    const ConsoleForTest console;
    pid = spawn({}, log, lock);
  }
  ASSERT_TRUE(pid.has_value()) << pid.error().chain();
  ASSERT_TRUE(wait_for_end(*pid));

  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(value_of(lines, "console"), "none") << joined(lines);
  EXPECT_EQ(value_of(lines, "standard input type"), "character device") << joined(lines);
  EXPECT_EQ(value_of(lines, "standard output handle"), std::to_string(log) + " disk file")
      << joined(lines);
  EXPECT_EQ(value_of(lines, "standard error handle"), std::to_string(log) + " disk file")
      << joined(lines);
}

// The call leaves the inheritance flags of the run's handles as it found
// them.
TEST_F(AgentSpawnTest, RestoresTheInheritanceOfTheHandles) {
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = keep(take_lock(lock_path_));
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);
  ASSERT_TRUE(
      ::SetHandleInformation(windows_handle(log), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));

  const Result<std::uint64_t> pid = spawn({}, log, lock);
  ASSERT_TRUE(pid.has_value()) << pid.error().chain();
  DWORD log_flags = 0;
  DWORD lock_flags = 0;
  ASSERT_TRUE(::GetHandleInformation(windows_handle(log), &log_flags));
  ASSERT_TRUE(::GetHandleInformation(windows_handle(lock), &lock_flags));
  EXPECT_EQ(log_flags & HANDLE_FLAG_INHERIT, static_cast<DWORD>(HANDLE_FLAG_INHERIT)) << "log";
  EXPECT_EQ(lock_flags & HANDLE_FLAG_INHERIT, 0U) << "lock";
  ASSERT_TRUE(wait_for_end(*pid));
}

// The agent leaves the run's job when the job lets it, and starts all the
// same, inside the job, when the job does not. The test process stays in the
// job, then without limits, until it ends.
TEST_F(AgentSpawnTest, LeavesTheRunsJobWhereItMay) {
  BOOL in_job = FALSE;
  ASSERT_TRUE(::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job));
  if (in_job) GTEST_SKIP() << "the tests run in a job already";
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = keep(take_lock(lock_path_));
  const NativeHandle job = keep(native(::CreateJobObjectW(nullptr, nullptr)));
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);
  ASSERT_NE(job, 0);
  const auto set_limits = [&](DWORD flags) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = flags;
    return ::SetInformationJobObject(windows_handle(job), JobObjectExtendedLimitInformation,
                                     &limits, sizeof(limits)) != FALSE;
  };
  ASSERT_TRUE(set_limits(JOB_OBJECT_LIMIT_BREAKAWAY_OK));
  ASSERT_TRUE(::AssignProcessToJobObject(windows_handle(job), ::GetCurrentProcess()));

  struct Case {
    const char* name;
    DWORD limits;
    const char* job;
  };
  const Case cases[] = {{"breakaway allowed", JOB_OBJECT_LIMIT_BREAKAWAY_OK, "none"},
                        {"breakaway refused", 0, "member"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_limits(c.limits));
    const NativeHandle case_log = keep(open_log(log_path_));
    const Result<std::uint64_t> pid = spawn({}, case_log, lock);
    ASSERT_TRUE(pid.has_value()) << pid.error().chain();
    ASSERT_TRUE(wait_for_end(*pid));
    const std::vector<std::string> lines = log_lines();
    EXPECT_EQ(value_of(lines, "job"), c.job) << joined(lines);
  }
}

}  // namespace
}  // namespace self_update::agent_test
