/*
 * Runs a child process with posix_spawn and collects its standard output, standard error and
 * status. The redirections are recorded first, the child is started, and one poll loop then reads
 * both pipes as data arrives. The parent closes its write ends before reading, because a pipe does
 * not report its end while a writer is open. It waits for the child only after both pipes have
 * ended, so a child with much to print cannot block on a full pipe.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "support/process.hpp"

namespace brenquil::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

bool stdout_target_available(StdoutTarget) { return true; }

std::optional<std::string> failed_write_text(StdoutTarget target) {
  switch (target) {
    case StdoutTarget::ClosedPipe:
      return "Broken pipe";
    case StdoutTarget::DevFull:
      return "No space left on device";
    case StdoutTarget::Capture:
      break;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::string& exe, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, StdoutTarget target) {
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  check(::pipe(out_pipe.data()) == 0 && ::pipe(err_pipe.data()) == 0, "pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (target == StdoutTarget::DevFull) {
    // The pipe for standard output exists in this case too; it just stays empty, so the reading
    // loop needs no special case.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // argv[0] is the program path by convention. These strings own the text that argv points into,
  // so they must be complete before the pointers are taken and must outlive the spawn.
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Has to happen before the spawn: the child would otherwise inherit a read end, and its early
  // writes could succeed.
  if (target == StdoutTarget::ClosedPipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns the error number itself, so rc is tested and errno is not.
  check(rc == 0, "posix_spawn");

  ProcessResult result;
  // poll skips entries with a negative descriptor. That covers the closed pipe from the start, and
  // each stream once it has ended.
  std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  // Standard error is open for each target, hence the fixed 1.
  int open_count = (out_pipe[0] >= 0 ? 1 : 0) + 1;
  while (open_count > 0) {
    check(::poll(fds.data(), fds.size(), -1) >= 0, "poll");
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::array<char, 65536> buf{};
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      // Zero bytes means all writers are gone. A read error is treated the same way, so the loop
      // still comes to an end.
      if (n > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  check(::waitpid(pid, &status, 0) == pid, "waitpid");
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace brenquil::testing
