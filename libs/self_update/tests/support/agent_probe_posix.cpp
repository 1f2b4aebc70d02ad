/*
 * Describes, as lines of text, what a process on Linux inherited: descriptors, lock, session,
 * terminal and signals. platform_report asks one helper per topic, and a failed system call
 * becomes part of the text instead of ending the report. The helpers share the process's
 * descriptor table, so each closes what it opens before the next one runs.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/agent_probe.hpp"

namespace agent_probe {
namespace {

// "descriptors: 0 1 2 3": the open descriptors but the one listing them.
std::string descriptors() {
  std::string line = "descriptors:";
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return line + " unknown";
  std::vector<int> open;
  while (const dirent* entry = ::readdir(dir)) {
    // "." and ".." are not numbers, and std::stoi would throw on them.
    if (entry->d_name[0] == '.') continue;
    const int fd = std::stoi(entry->d_name);
    if (fd != ::dirfd(dir)) open.push_back(fd);
  }
  ::closedir(dir);
  for (const int fd : open) line += " " + std::to_string(fd);
  return line;
}

std::string link_of(int fd) {
  std::array<char, 4096> target{};
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating null, so the string is built from the count it returns.
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
  return n < 0 ? "closed" : std::string(target.data(), static_cast<std::size_t>(n));
}

// "held": descriptor 3 is the lock file and a fresh open of it cannot take
// the lock.
std::string lock_state(const std::string& path) {
  struct stat at_3 {};
  struct stat at_path {};
  if (::fstat(3, &at_3) != 0) return "descriptor 3 closed";
  if (::stat(path.c_str(), &at_path) != 0) return std::strerror(errno);
  // Device and inode together identify a file, so another spelling of the path still matches,
  // while a new file put at that path does not.
  if (at_3.st_dev != at_path.st_dev || at_3.st_ino != at_path.st_ino) {
    return "descriptor 3 is another file";
  }
  // A flock lock belongs to the open file description. Locking through descriptor 3 itself would
  // succeed even while the lock is held, so only a separate open can meet the conflict.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Saved first because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (taken) return "free";
  return error == EWOULDBLOCK ? "held" : std::strerror(error);
}

std::string terminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "present";
  }
  // ENXIO is the answer for a process without a controlling terminal.
  return errno == ENXIO ? "none" : std::strerror(errno);
}

// The signals blocked, and those ignored (a handler does not survive exec;
// an ignored signal does).
std::vector<std::string> signals() {
  sigset_t mask;
  ::sigemptyset(&mask);
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string blocked;
  std::string ignored;
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (::sigismember(&mask, sig) == 1) blocked += " " + std::to_string(sig);
    struct sigaction action {};
    // A null new action only reads the current one. With SA_SIGINFO set, sa_handler is not the
    // member in use, so it is not compared.
    if (::sigaction(sig, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
        action.sa_handler == SIG_IGN) {
      ignored += " " + std::to_string(sig);
    }
  }
  return {"blocked signals:" + (blocked.empty() ? std::string(" none") : blocked),
          "ignored signals:" + (ignored.empty() ? std::string(" none") : ignored)};
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> platform_report(const std::string& lock_path,
                                         const std::string& /*lock_handle*/) {
  std::vector<std::string> lines = {descriptors(), "descriptor 0: " + link_of(0)};
  if (!lock_path.empty()) lines.push_back("lock: " + lock_state(lock_path));
  lines.push_back(std::string("session leader: ") + (::getsid(0) == ::getpid() ? "yes" : "no"));
  lines.push_back("terminal: " + terminal());
  for (std::string& line : signals()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace agent_probe
