#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace brenquil {

// One type per subcommand; only `Compress` carries data.
namespace command {
struct Demo {};
struct Dag {};
struct Cdc {};
struct Dbt {};
struct Drift {};
struct Compress {
  std::string bucket;  // any valid UTF-8 text; default "production-datalake"
  double size_gb;      // any float, NaN and infinities included; default 2500.0
};
struct Syslog {};
struct Migrate {};
struct Audit {};
}  // namespace command

// The alternatives are in the order of the help listing.
using CliCommand =
    std::variant<command::Demo, command::Dag, command::Cdc, command::Dbt, command::Drift,
                 command::Compress, command::Syslog, command::Migrate, command::Audit>;

// The parsed command line; an absent command means the demonstration.
struct Cli {
  std::optional<CliCommand> command;
};

enum class CliStream { Stdout, Stderr };

// What the parser asks the program to print before it ends: the full text
// (ending in a line break), the stream and the exit status (0 for help and
// version on standard output, 2 for errors on standard error).
struct CliExit {
  std::string text;
  CliStream stream;
  int status;
};

// Parses the process arguments, the program path excluded. Returns the `Cli`
// or the text to print and the status to end with. Never prints, never exits.
//
// Arguments are read left to right and the first help request, version
// request or error met decides the outcome. Every argument must be valid
// UTF-8; one that is not is an error when the parser reaches it. An option
// that takes a value and is not given one attached (`--bucket=x`, `-bx`,
// `-b=x`) takes the next argument as its value whatever it looks like, so
// `--size-gb -5` is -5.0 and `--bucket --help` names a bucket "--help".
// `--` ends the options; any argument after it is an error.
//
// Pure function of its input; safe to call from any thread.
[[nodiscard]] std::variant<Cli, CliExit> parse_cli(std::span<const std::string_view> args);

}  // namespace brenquil
