#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "state/agent_spawn.hpp"

extern char** environ;

namespace self_update {
namespace {

constexpr const char* SPAWN_FAILED = "Failed to start the background update agent";

Error spawn_error(int code) {
  return Error(SPAWN_FAILED, std::error_code(code, std::generic_category()));
}

// Owns the two attribute objects of one posix_spawn call.
class SpawnSetup {
 public:
  SpawnSetup() {
    if (const int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0) {
      error_ = rc;
      return;
    }
    actions_ready_ = true;
    if (const int rc = ::posix_spawnattr_init(&attributes_); rc != 0) {
      error_ = rc;
      return;
    }
    attributes_ready_ = true;
  }
  ~SpawnSetup() {
    if (attributes_ready_) ::posix_spawnattr_destroy(&attributes_);
    if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Records the first failure of the steps below; later steps do nothing.
  void step(int rc) {
    if (error_ == 0 && rc != 0) error_ = rc;
  }
  int error() const { return error_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ready_ = false;
  bool attributes_ready_ = false;
  int error_ = 0;
};

// The two smallest descriptor numbers above AGENT_LOCK_DESCRIPTOR that are
// neither `log` nor `lock`: where the child keeps its copies of them while
// descriptors 0 to 3 are being filled, so that no dup2 overwrites a source
// still needed. They are closed with the rest afterwards.
std::pair<int, int> parking_descriptors(int log, int lock) {
  int parked[2] = {0, 0};
  int next = AGENT_LOCK_DESCRIPTOR + 1;
  for (int& fd : parked) {
    while (next == log || next == lock) ++next;
    fd = next++;
  }
  return {parked[0], parked[1]};
}

}  // namespace

Result<std::uint64_t> spawn_agent(const AgentLaunch& launch) {
  const int log = static_cast<int>(launch.log);
  const int lock = static_cast<int>(launch.lock);
  if (launch.log < 0 || launch.lock < 0 || launch.log != log || launch.lock != lock ||
      ::fcntl(log, F_GETFD) == -1 || ::fcntl(lock, F_GETFD) == -1) {
    return std::unexpected(spawn_error(EBADF));
  }
  // A NUL would end an argument early.
  for (const std::string& argument : launch.arguments) {
    if (argument.find('\0') != std::string::npos) return std::unexpected(spawn_error(EINVAL));
  }

  SpawnSetup setup;
  if (setup.error() != 0) return std::unexpected(spawn_error(setup.error()));

  // A session of its own (no controlling terminal, out of the run's process
  // group), nothing blocked, and every signal back to its default: a handler
  // does not survive exec anyway, but an ignored SIGPIPE or SIGHUP would.
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  setup.step(::posix_spawnattr_setflags(
      setup.attributes(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  setup.step(::posix_spawnattr_setsigmask(setup.attributes(), &none));
  setup.step(::posix_spawnattr_setsigdefault(setup.attributes(), &all));

  // Copies first, out of the way of 0 to 3; dup2 leaves the copies without
  // FD_CLOEXEC, whatever the caller's descriptors have.
  const auto [parked_log, parked_lock] = parking_descriptors(log, lock);
  posix_spawn_file_actions_t* actions = setup.actions();
  setup.step(::posix_spawn_file_actions_adddup2(actions, log, parked_log));
  setup.step(::posix_spawn_file_actions_adddup2(actions, lock, parked_lock));
  setup.step(::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  setup.step(::posix_spawn_file_actions_adddup2(actions, parked_log, STDOUT_FILENO));
  setup.step(::posix_spawn_file_actions_adddup2(actions, parked_log, STDERR_FILENO));
  setup.step(::posix_spawn_file_actions_adddup2(actions, parked_lock, AGENT_LOCK_DESCRIPTOR));
  setup.step(::posix_spawn_file_actions_addclosefrom_np(actions, AGENT_LOCK_DESCRIPTOR + 1));
  if (!launch.working_directory.empty()) {
    setup.step(::posix_spawn_file_actions_addchdir_np(actions, launch.working_directory.c_str()));
  }
  if (setup.error() != 0) return std::unexpected(spawn_error(setup.error()));

  std::string executable = launch.executable.native();
  std::vector<std::string> arguments = launch.arguments;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(executable.data());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // glibc reports a failed exec (a missing or unrunnable executable) here,
  // as the return value, before the call returns.
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(),
                                   argv.data(), environ);
      rc != 0) {
    return std::unexpected(spawn_error(rc));
  }
  return static_cast<std::uint64_t>(pid);
}

}  // namespace self_update
