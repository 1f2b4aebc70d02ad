// A resolver for the tests that behaves like an unreachable DNS server for
// one reserved domain: preloaded into a process (LD_PRELOAD), it makes
// getaddrinfo take SLOW_RESOLVE_SECONDS and then fail for every name ending
// in ".slow-resolve.test", and leaves every other name to the C library.
//
// With SLOW_RESOLVE_HOLD_MS=<n> in the environment it also plays a report
// that takes that long to begin: the main thread's first look at whether
// standard output is a terminal (isatty, when the report decides on colours,
// outside any lock of the program) waits n ms first. A download started by
// the update announcement before it is then well under way when the program
// ends.

#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr char SLOW_SUFFIX[] = ".slow-resolve.test";
constexpr time_t SLOW_RESOLVE_SECONDS = 30;

bool is_slow(const char* name) {
  if (name == nullptr) return false;
  const std::size_t length = std::strlen(name);
  const std::size_t suffix = sizeof SLOW_SUFFIX - 1;
  return length >= suffix && ::strcasecmp(name + length - suffix, SLOW_SUFFIX) == 0;
}

void sleep_for(timespec left) {
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The hold, once, on the main thread.
void hold_report() {
  static std::atomic<bool> held{false};
  if (::gettid() != ::getpid() || held.exchange(true)) return;
  const char* hold = std::getenv("SLOW_RESOLVE_HOLD_MS");
  if (hold == nullptr) return;
  const long ms = std::strtol(hold, nullptr, 10);
  if (ms > 0) sleep_for({ms / 1000, (ms % 1000) * 1'000'000});
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
using IsATty = int (*)(int);

}  // namespace

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node,
                                                                  const char* service,
                                                                  const addrinfo* hints,
                                                                  addrinfo** result) {
  if (is_slow(node)) {
    sleep_for({SLOW_RESOLVE_SECONDS, 0});
    return EAI_AGAIN;
  }
  static const auto next = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (next == nullptr) return EAI_SYSTEM;
  return next(node, service, hints, result);
}

extern "C" __attribute__((visibility("default"))) int isatty(int fd) {
  if (fd == STDOUT_FILENO) hold_report();
  static const auto next = reinterpret_cast<IsATty>(::dlsym(RTLD_NEXT, "isatty"));
  if (next == nullptr) {
    errno = ENOSYS;
    return 0;
  }
  return next(fd);
}
