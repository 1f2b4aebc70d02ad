#pragma once

// The texts the parser prints: help, usage lines and error messages. A level
// of the command line is a subcommand of the table, the parser's `help`
// (`help_command()`), or the top level (null).

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_table.hpp"

namespace brenquil::cli {

// "Usage: brenquil-pipeline compress [OPTIONS]", no line break.
std::string usage_line(const SubcommandRow* level);

// The help of the top level, or of one level; each ends in a line break.
std::string top_level_help();
std::string subcommand_help(const SubcommandRow& level);

// "--bucket <BUCKET>": how errors name an option.
std::string long_form(const OptionRow& option);

// The full text of a command-line error at `level`: the message, the tip
// naming a similar subcommand if there is one, the usage line and the pointer
// to `--help`; it ends in a line break.
std::string error_text(const SubcommandRow* level, std::string_view message,
                       std::optional<std::string_view> similar);

}  // namespace brenquil::cli
