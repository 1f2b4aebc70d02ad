/*
 * Implements the console seam directly on the process's POSIX file descriptors and keeps no state
 * between calls.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "console/terminal.hpp"

namespace brenquil::console::terminal {
namespace {

int fd_of(Stream stream) { return stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool is_terminal(Stream stream) { return ::isatty(fd_of(stream)) == 1; }

bool enable_virtual_terminal(Stream stream) { return is_terminal(stream); }

std::error_code write_all(Stream stream, std::string_view text) {
  const int fd = fd_of(stream);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal interrupted the call before it wrote a byte, so the same text is offered again.
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    // write may take fewer bytes than asked: after 3 of 10, the next pass offers the remaining 7.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace brenquil::console::terminal
