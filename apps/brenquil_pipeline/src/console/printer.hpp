#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "console/format.hpp"
#include "self_update/line_sink.hpp"

namespace brenquil::console {

// Writes `line` and a line break to standard output as one write under the
// stream's lock, so lines of several threads never interleave. The first
// failed write prints "failed printing to stdout: " and the system's error
// text on standard error; from then on every line for standard output is
// dropped, and stdout_failed() is true. Thread-safe.
void write_stdout_line(std::string_view line);

// True once a write to standard output has failed: the run's output is
// incomplete and the program must end with status 1. Thread-safe.
bool stdout_failed();

// Writes `line` and a line break to standard error as one locked write. A
// failure there is ignored: there is nowhere left to report it. Thread-safe.
void write_stderr_line(std::string_view line);

// Formats one report line ({fmt} template, without the final line break)
// and writes it with `write_stdout_line`.
template <class... Args>
void print_line(fmt::format_string<Args...> tmpl, Args&&... args) {
  write_stdout_line(fmt::format(tmpl, std::forward<Args>(args)...));
}

// The self-update's lines through the console: progress lines on standard
// output, failure lines on standard error, plain text, one locked write each.
// They carry versions, URLs and digests from the network: non-printable
// characters are escaped as in the list form.
class ConsoleLineSink final : public self_update::LineSink {
 public:
  void out(std::string_view line) override { write_stdout_line(escape_non_printable(line)); }
  void err(std::string_view line) override { write_stderr_line(escape_non_printable(line)); }
};

}  // namespace brenquil::console
