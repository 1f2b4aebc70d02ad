#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "state/agent_spawn_fixture.hpp"

namespace self_update::agent_test {

std::filesystem::path probe_path() { return SELF_UPDATE_AGENT_PROBE; }

NativeHandle open_log(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

NativeHandle take_lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return UpdateLock::INVALID;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return UpdateLock::INVALID;
  }
  return fd;
}

void close_handle(NativeHandle handle) { ::close(static_cast<int>(handle)); }

std::vector<std::string> lock_arguments(const std::filesystem::path& path, NativeHandle) {
  return {"--lock=" + path.string()};
}

// At 64 and up: the spawn's own descriptors, just above 3, would hide a pipe
// that it leaked at the lowest free numbers.
LeakyPipe open_leaky_pipe() {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) return {};
  const LeakyPipe pipe{::fcntl(ends[0], F_DUPFD, 64), ::fcntl(ends[1], F_DUPFD, 64)};
  ::close(ends[0]);
  ::close(ends[1]);
  return pipe;
}

bool reads_end_of_file(NativeHandle read) {
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::read(static_cast<int>(read), &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

bool wait_for_exit(std::uint64_t pid, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (done != 0) return true;  // reaped, or no such child
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void kill_process(std::uint64_t pid) {
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

namespace {

// Puts a copy of `fd` at descriptor `slot`, with FD_CLOEXEC as the run's
// descriptors have it, keeping what was there to put back later.
class Placed {
 public:
  Placed(int fd, int slot) : slot_(slot) {
    saved_ = ::fcntl(slot, F_DUPFD_CLOEXEC, 100);
    ::dup3(fd, slot, O_CLOEXEC);
  }
  ~Placed() {
    if (saved_ >= 0) {
      ::dup3(saved_, slot_, 0);
      ::close(saved_);
    } else {
      ::close(slot_);
    }
  }
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;

 private:
  int slot_;
  int saved_ = -1;
};

// `fd` moved to a descriptor of 40 or more, out of the way of the slots the
// tests place the log and the lock at; FD_CLOEXEC set as asked.
int moved_up(NativeHandle fd, bool close_on_exec) {
  const int moved = ::fcntl(static_cast<int>(fd), close_on_exec ? F_DUPFD_CLOEXEC : F_DUPFD, 40);
  ::close(static_cast<int>(fd));
  return moved;
}

// The probe holds 0 to 3 and nothing else, whatever numbers the run's log
// and lock have (no dup2 to 1, 2 or 3 may overwrite a source still needed),
// and though the run holds a pipe and a socket without FD_CLOEXEC.
TEST_F(AgentSpawnTest, HoldsDescriptorsZeroToThreeOnly) {
  struct Case {
    const char* name;
    int log_slot;
    int lock_slot;
  };
  const Case cases[] = {
      {"log at 3, lock at 4", 3, 4}, {"lock at 3, log at 4", 4, 3},
      {"log at 1, lock at 3", 1, 3}, {"log at 0, lock at 2", 0, 2},
      {"log at 3, lock at 1", 3, 1}, {"log at 20, lock at 21", 20, 21},
  };
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  const NativeHandle pipe_read = keep(moved_up(ends[0], false));
  const NativeHandle pipe_write = keep(moved_up(ends[1], false));
  const NativeHandle socket = keep(moved_up(::socket(AF_INET, SOCK_STREAM, 0), false));
  ASSERT_GE(pipe_read, 40);
  ASSERT_GE(pipe_write, 40);
  ASSERT_GE(socket, 40);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int log = moved_up(open_log(log_path_), true);
    const int lock = moved_up(take_lock(lock_path_), true);
    ASSERT_GE(log, 40);
    ASSERT_GE(lock, 40);
    std::fflush(nullptr);
    Result<std::uint64_t> pid = std::unexpected(Error("not started"));
    {
      const Placed placed_log(log, c.log_slot);
      const Placed placed_lock(lock, c.lock_slot);
      pid = spawn({"--lock=" + lock_path_.string()}, c.log_slot, c.lock_slot);
    }
    ::close(log);
    ::close(lock);
    ASSERT_TRUE(pid.has_value()) << pid.error().chain();
    ASSERT_TRUE(wait_for_end(*pid));

    const std::vector<std::string> lines = log_lines();
    EXPECT_EQ(value_of(lines, "descriptors"), "0 1 2 3") << joined(lines);
    EXPECT_EQ(value_of(lines, "descriptor 0"), "/dev/null") << joined(lines);
    EXPECT_EQ(value_of(lines, "lock"), "held") << joined(lines);
    EXPECT_EQ(value_of(lines, "standard error"), "the log") << joined(lines);
  }
}

// The agent leads a session of its own, without a controlling terminal, and
// gets no blocked or ignored signal from the run.
TEST_F(AgentSpawnTest, RunsInItsOwnSessionWithDefaultSignals) {
  const NativeHandle log = keep(open_log(log_path_));
  const NativeHandle lock = keep(take_lock(lock_path_));
  ASSERT_NE(log, UpdateLock::INVALID);
  ASSERT_NE(lock, UpdateLock::INVALID);

  const int ignored[] = {SIGPIPE, SIGHUP, SIGINT, SIGUSR1};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous[std::size(ignored)]{};
  for (std::size_t i = 0; i < std::size(ignored); ++i) {
    ::sigaction(ignored[i], &ignore, &previous[i]);
  }
  sigset_t blocked;
  sigset_t previous_mask;
  ::sigemptyset(&blocked);
  for (const int sig : {SIGTERM, SIGUSR2, SIGCHLD, SIGALRM}) ::sigaddset(&blocked, sig);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
  const Result<std::uint64_t> pid = spawn({}, log, lock);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  for (std::size_t i = 0; i < std::size(ignored); ++i) {
    ::sigaction(ignored[i], &previous[i], nullptr);
  }
  ASSERT_TRUE(pid.has_value()) << pid.error().chain();
  ASSERT_TRUE(wait_for_end(*pid));

  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(value_of(lines, "session leader"), "yes") << joined(lines);
  EXPECT_EQ(value_of(lines, "terminal"), "none") << joined(lines);
  EXPECT_EQ(value_of(lines, "blocked signals"), "none") << joined(lines);
  EXPECT_EQ(value_of(lines, "ignored signals"), "none") << joined(lines);
}

}  // namespace
}  // namespace self_update::agent_test
