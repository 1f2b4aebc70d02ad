#pragma once

#include <string_view>
#include <system_error>

// The console seam: the few calls to the operating system that the console
// conventions need. One implementation per platform, chosen by the build.
namespace brenquil::console::terminal {

enum class Stream { Stdout, Stderr };

// Whether the stream is attached to a terminal.
bool is_terminal(Stream stream);

// Writes every byte of `text` to the stream, retrying short and interrupted
// writes. Returns an empty code on success, else the system's error.
[[nodiscard]] std::error_code write_all(Stream stream, std::string_view text);

// Makes a write to a closed pipe fail with an error instead of ending the
// process (no-op where the platform has no such signal).
void ignore_broken_pipe_signal();

}  // namespace brenquil::console::terminal
