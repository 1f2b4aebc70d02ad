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

using CliCommand = std::variant<command::Demo, command::Dag, command::Cdc, command::Dbt,
                                command::Drift, command::Compress, command::Syslog,
                                command::Migrate, command::Audit>;

// The parsed command line; an absent command means the demonstration.
struct Cli {
  std::optional<CliCommand> command;
};

enum class CliStream { Stdout, Stderr };

// What the parser asks the program to print before it ends: the full text
// (ending in a line break), the stream and the exit status (0 for help and
// version, 2 for errors).
struct CliExit {
  std::string text;
  CliStream stream;
  int status;
};

// Parses the process arguments, the program path excluded. Returns the `Cli`
// or the text to print and the status to end with. Never prints, never exits.
std::variant<Cli, CliExit> parse_cli(std::span<const std::string_view> args);

}  // namespace brenquil
