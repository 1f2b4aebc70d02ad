/*
 * Composes help and error texts from the command table and returns them as strings, printing
 * nothing itself. `usage_line` is shared by both help functions and by `error_text`, so the usage
 * shown is the same in each. The `help` level is told apart by the address of `help_command()`, so
 * callers must pass that very object.
 */
#include "cli/help_layout.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace brenquil::cli {
namespace {

using Entry = std::pair<std::string, std::string>;

// "-h, --help" with its description.
Entry flag_entry(const FlagRow& flag) {
  return {"-" + std::string(1, flag.short_flag) + ", --" + std::string(flag.long_flag),
          std::string(flag.help)};
}

// Two-space indent, descriptions aligned two spaces after the longest entry.
std::string entry_list(std::string_view heading, const std::vector<Entry>& entries) {
  // The width must be known before the first line is written, hence two passes. It counts bytes,
  // which equals columns for ASCII names.
  std::size_t width = 0;
  for (const auto& [name, description] : entries) width = std::max(width, name.size());
  std::string out = std::string(heading) + ":\n";
  for (const auto& [name, description] : entries) {
    out += "  ";
    out += name;
    // In the compress help the longest name, "-s, --size-gb <SIZE_GB>", has 23 characters, so "-h,
    // --help" with 10 gets 23 - 10 + 2 = 15 spaces.
    out.append(width - name.size() + 2, ' ');
    out += description;
    out += '\n';
  }
  return out;
}

std::string option_description(const OptionRow& option) {
  std::string out;
  if (!option.help.empty()) out = std::string(option.help) + " ";
  return out + "[default: " + std::string(option.default_value) + "]";
}

}  // namespace

std::string usage_line(const SubcommandRow* level) {
  std::string line = "Usage: " + std::string(PROGRAM_NAME);
  if (level == nullptr) return line + " [COMMAND]";
  line += ' ';
  line += level->name;
  // Tested first because the `help` row has no options and would otherwise show no argument.
  if (level == &help_command()) {
    line += ' ';
    line += HELP_COMMAND_ARGUMENT;
  } else if (!level->options.empty()) {
    // Marks only options from the table; a subcommand without them still lists `--help` in its
    // help.
    line += " [OPTIONS]";
  }
  return line;
}

std::string top_level_help() {
  std::vector<Entry> commands;
  for (const SubcommandRow& sub : command_table()) commands.emplace_back(sub.name, sub.about);
  // `help` is not in the table, so it is added by hand.
  commands.emplace_back(help_command().name, help_command().about);
  return std::string(PROGRAM_ABOUT) + "\n\n" + usage_line(nullptr) + "\n\n" +
         entry_list("Commands", commands) + "\n" +
         entry_list("Options", {flag_entry(HELP_FLAG), flag_entry(VERSION_FLAG)});
}

std::string subcommand_help(const SubcommandRow& level) {
  std::string out = std::string(level.about) + "\n\n" + usage_line(&level) + "\n\n";
  if (&level == &help_command()) {
    return out + entry_list("Arguments", {{std::string(HELP_COMMAND_ARGUMENT),
                                           std::string(HELP_COMMAND_ARGUMENT_HELP)}});
  }
  std::vector<Entry> options;
  for (const OptionRow& option : level.options) {
    options.emplace_back("-" + std::string(1, option.short_flag) + ", " + long_form(option),
                         option_description(option));
  }
  // Added before the layout so that it counts towards the common width.
  options.push_back(flag_entry(HELP_FLAG));
  return out + entry_list("Options", options);
}

std::string long_form(const OptionRow& option) {
  return "--" + std::string(option.long_flag) + " <" + std::string(option.value_name) + ">";
}

std::string error_text(const SubcommandRow* level, std::string_view message,
                       std::optional<std::string_view> similar) {
  std::string text = "error: " + std::string(message) + "\n\n";
  if (similar) text += "  tip: a similar subcommand exists: '" + std::string(*similar) + "'\n\n";
  return text + usage_line(level) + "\n\nFor more information, try '--help'.\n";
}

}  // namespace brenquil::cli
