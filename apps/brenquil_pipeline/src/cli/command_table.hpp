#pragma once

// The program's command table: the subcommands in the order of the help
// listing, each with its options. The parser matches, checks and stores
// through it; the help texts, and anything else describing the command line
// (a manual page, shell completions), are written from it.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "cli.hpp"

namespace brenquil::cli {

enum class ValueKind { Text, Float };

struct OptionRow {
  char short_flag;
  std::string_view long_flag;      // without the leading "--"
  std::string_view value_name;     // "BUCKET" in "--bucket <BUCKET>"
  std::string_view default_value;  // converted like a value given on the command line
  std::string_view help;           // written before the default; none so far
  ValueKind kind;                  // follows from the type of the field
  // The alternative of `CliCommand` that holds the field.
  std::size_t command_index;
  // Converts `text` as a value of this option and stores it in the field;
  // `command` holds the alternative `command_index`. The error is the
  // conversion's message.
  std::expected<void, std::string_view> (*store)(CliCommand& command, std::string_view text);
};

struct SubcommandRow {
  std::string_view name;
  std::string_view about;
  std::span<const OptionRow> options;
  // The alternative of `CliCommand` this row selects, and a maker of it with
  // its fields value-initialised (the options' defaults are stored after).
  std::size_t command_index;
  CliCommand (*make)();
};

// One row per alternative of `CliCommand`, in the order of the help listing.
std::span<const SubcommandRow> command_table();

// The parser's own `help` subcommand, listed after the table's: no options,
// no alternative (`make` is null, `command_index` is the number of
// alternatives), one optional argument naming a subcommand of the table or
// `help` itself.
const SubcommandRow& help_command();
inline constexpr std::string_view HELP_COMMAND_ARGUMENT = "[COMMAND]";
inline constexpr std::string_view HELP_COMMAND_ARGUMENT_HELP = "Print help for the subcommand(s)";

// The flags the parser answers itself: `--help` at every level, `--version`
// at the top level only. Neither takes a value.
struct FlagRow {
  char short_flag;
  std::string_view long_flag;  // without the leading "--"
  std::string_view help;
};
inline constexpr FlagRow HELP_FLAG{'h', "help", "Print help"};
inline constexpr FlagRow VERSION_FLAG{'V', "version", "Print version"};

inline constexpr std::string_view PROGRAM_NAME = "brenquil-pipeline";
inline constexpr std::string_view PROGRAM_ABOUT =
    "Brenquil ETL & CDC Pipeline Orchestrator - Micro-Airflow, Postgres/MySQL CDC & Storage Bill "
    "Shrinker";
// What `--version` prints after the program name: the project's version,
// which the build passes as BRENQUIL_CLI_VERSION.
std::string_view program_version();

}  // namespace brenquil::cli
