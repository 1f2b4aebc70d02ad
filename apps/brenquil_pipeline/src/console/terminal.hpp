#pragma once

#include <string_view>
#include <system_error>

// The console seam: the few calls to the operating system that the console
// conventions need. One implementation per platform, chosen by the build.
namespace brenquil::console::terminal {

enum class Stream { Stdout, Stderr };

// Whether the stream is attached to a terminal (on Windows, a console). Only
// asks: the terminal is left as it is.
bool is_terminal(Stream stream);

// Has the stream's terminal interpret the colour escape sequences and returns
// whether it does. On Windows this turns on the console's virtual-terminal
// processing unless it is on already; false for a stream that is no console
// and for a console that refuses the mode. POSIX terminals always interpret
// them: nothing to do, the answer is is_terminal(stream). The first call per
// stream does the work, later ones repeat its answer. Thread-safe.
bool enable_virtual_terminal(Stream stream);

// Writes every byte of `text` to the stream, retrying short and interrupted
// writes. Returns an empty code on success, else the system's error. On
// Windows a console gets the text as UTF-16 when it is valid UTF-8, and a
// write calls enable_virtual_terminal for its stream first: a console's mode
// after a run is the same whether or not the run decided on colours.
[[nodiscard]] std::error_code write_all(Stream stream, std::string_view text);

// Makes a write to a closed pipe fail with an error instead of ending the
// process (no-op where the platform has no such signal).
void ignore_broken_pipe_signal();

}  // namespace brenquil::console::terminal
