#include "console/printer.hpp"

#include <atomic>
#include <cstdlib>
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

std::atomic<void (*)()> before_exit_hook{nullptr};

std::string with_break(std::string_view line) {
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
  if (const std::error_code failure = terminal::write_all(terminal::Stream::Stdout, text)) {
    // The lock stays held to the end: no later line is attempted.
    write_stderr_line("failed printing to stdout: " + failure.message());
    if (auto hook = before_exit_hook.load()) hook();
    std::_Exit(1);
  }
}

void write_stderr_line(std::string_view line) {
  const std::string text = with_break(line);
  const std::lock_guard lock(stderr_mutex());
  (void)terminal::write_all(terminal::Stream::Stderr, text);
}

void set_before_exit_hook(void (*hook)()) { before_exit_hook.store(hook); }

}  // namespace brenquil::console
