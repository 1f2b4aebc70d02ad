/*
 * Writes whole lines to the two output streams, each under its own lock. The first failure on
 * standard output sets a flag that drops later lines there.
 */
#include "console/printer.hpp"

#include <atomic>
#include <mutex>
#include <string>

#include "console/terminal.hpp"

namespace brenquil::console {
namespace {

std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

// Set under the standard output lock.
std::atomic<bool> stdout_broken{false};

std::string with_break(std::string_view line) {
  // Joining text and break lets one `write_all` call carry the whole line.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  return text;
}

}  // namespace

void write_stdout_line(std::string_view line) {
  const std::string text = with_break(line);
  const std::lock_guard lock(stdout_mutex());
  // Relaxed suffices because the lock already orders this with the store.
  if (stdout_broken.load(std::memory_order_relaxed)) return;
  if (const std::error_code failure = terminal::write_all(terminal::Stream::Stdout, text)) {
    stdout_broken.store(true);
    // Runs with the standard output lock held, so `write_stderr_line` must never take that lock.
    write_stderr_line("failed printing to stdout: " + failure.message());
  }
}

bool stdout_failed() { return stdout_broken.load(); }

void write_stderr_line(std::string_view line) {
  const std::string text = with_break(line);
  const std::lock_guard lock(stderr_mutex());
  (void)terminal::write_all(terminal::Stream::Stderr, text);
}

}  // namespace brenquil::console
