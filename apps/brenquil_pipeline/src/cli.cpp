// The command-line parser: reads the arguments level by level against the
// command table (cli/command_table.hpp) and stores option values straight
// into the selected command.

#include "cli.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_table.hpp"
#include "cli/help_layout.hpp"
#include "cli/suggestion.hpp"
#include "unicode/utf8.hpp"

namespace brenquil {
namespace {

using cli::OptionRow;
using cli::SubcommandRow;
using unicode::is_valid_utf8;

constexpr int ERROR_STATUS = 2;

constexpr std::string_view INVALID_UTF8 = "invalid UTF-8 was detected in one or more arguments";

// Length in bytes of the code point starting at `text[0]`; `text` is valid
// UTF-8 and not empty.
std::size_t code_point_length(std::string_view text) {
  return unicode::decode_utf8_at(text, 0)->length;
}

CliExit to_stdout(std::string text) { return CliExit{std::move(text), CliStream::Stdout, 0}; }

CliExit error(const SubcommandRow* level, std::string_view message,
              std::optional<std::string_view> similar = std::nullopt) {
  return CliExit{cli::error_text(level, message, similar), CliStream::Stderr, ERROR_STATUS};
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string unexpected_argument(std::string_view argument) {
  return "unexpected argument " + quoted(argument) + " found";
}

const SubcommandRow* find_subcommand(std::string_view name) {
  for (const SubcommandRow& sub : cli::command_table()) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

// The most similar subcommand name (the parser's `help` included), if any is
// similar enough; ties go to the earlier name.
std::optional<std::string_view> similar_subcommand(std::string_view word) {
  std::vector<std::string_view> names;
  for (const SubcommandRow& sub : cli::command_table()) names.push_back(sub.name);
  names.push_back(cli::help_command().name);
  return cli::most_similar(word, names);
}

// Reads one level of the command line: the top level (`sub_` null), a
// subcommand of the table, or the parser's `help`. The top level hands the
// remaining arguments to the subcommand it meets.
class Parser {
 public:
  explicit Parser(std::span<const std::string_view> args) : args_(args) {}

  std::variant<Cli, CliExit> run() {
    while (next_ < args_.size()) {
      const std::string_view arg = args_[next_++];
      if (!is_valid_utf8(arg)) return error(sub_, INVALID_UTF8);
      if (options_ended_) return error(sub_, unexpected_argument(arg));
      std::optional<CliExit> stop;
      if (arg == "--") {
        options_ended_ = true;
      } else if (arg.starts_with("--")) {
        stop = long_argument(arg.substr(2));
      } else if (arg.size() > 1 && arg.front() == '-') {
        stop = short_cluster(arg.substr(1));
      } else {
        stop = word(arg);
      }
      if (stop) return std::move(*stop);
    }
    return finish();
  }

 private:
  bool at_top() const { return sub_ == nullptr; }
  bool in_help_command() const { return sub_ == &cli::help_command(); }

  CliExit help() const {
    return to_stdout(at_top() ? cli::top_level_help() : cli::subcommand_help(*sub_));
  }

  static CliExit version() {
    return to_stdout(std::string(cli::PROGRAM_NAME) + " " + std::string(cli::program_version()) +
                     "\n");
  }

  // Selects the row's command with the defaults of its options.
  void enter(const SubcommandRow& sub) {
    sub_ = &sub;
    command_ = sub.make();
    for (const OptionRow& option : sub.options) {
      option.store(*command_, option.default_value).value();
    }
    seen_.assign(sub.options.size(), false);
  }

  std::optional<CliExit> long_argument(std::string_view body) {
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos) attached = body.substr(equals + 1);
    const bool is_help = name == "help";
    if (is_help || (at_top() && name == "version")) {
      if (attached) {
        return error(sub_, "unexpected value " + quoted(*attached) + " for " +
                               quoted("--" + std::string(name)) + " found; no more were expected");
      }
      return is_help ? help() : version();
    }
    if (!at_top()) {
      for (std::size_t i = 0; i < sub_->options.size(); ++i) {
        if (sub_->options[i].long_flag == name) return option_value(i, attached);
      }
    }
    return error(sub_, unexpected_argument("--" + std::string(name)));
  }

  // "-hV", "-s5", "-s=5", "-bname": flags act as they are met; an option takes
  // the rest of the cluster (one leading '=' dropped) or the next argument.
  std::optional<CliExit> short_cluster(std::string_view cluster) {
    while (!cluster.empty()) {
      const std::size_t length = code_point_length(cluster);
      const std::string_view flag = cluster.substr(0, length);
      cluster.remove_prefix(length);
      if (flag == "h") return help();
      if (flag == "V" && at_top()) return version();
      if (!at_top()) {
        for (std::size_t i = 0; i < sub_->options.size(); ++i) {
          if (length == 1 && sub_->options[i].short_flag == flag.front()) {
            std::optional<std::string_view> attached;
            if (!cluster.empty()) {
              attached = cluster.starts_with('=') ? cluster.substr(1) : cluster;
            }
            return option_value(i, attached);
          }
        }
      }
      return error(sub_, unexpected_argument("-" + std::string(flag)));
    }
    return std::nullopt;
  }

  // Whether `arg` is "--" or one of this level's flags or options, in any
  // spelling, with or without an attached value ("-h", "--help", "-b",
  // "-bname", "--bucket=name", "-s5", ...). Such an argument is never taken
  // as the value of the option before it, so "-s -5" is a value and
  // "-b -s 5" is a missing one.
  bool names_a_flag(std::string_view arg) const {
    if (arg == "--") return true;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      name = name.substr(0, name.find('='));
      if (name == "help") return true;
      return std::ranges::any_of(sub_->options,
                                 [name](const OptionRow& o) { return o.long_flag == name; });
    }
    if (!arg.starts_with('-') || arg.size() < 2) return false;
    const char first = arg[1];
    if (first == 'h') return true;
    return std::ranges::any_of(sub_->options,
                               [first](const OptionRow& o) { return o.short_flag == first; });
  }

  std::optional<CliExit> option_value(std::size_t index, std::optional<std::string_view> attached) {
    const OptionRow& option = sub_->options[index];
    if (seen_[index]) {
      return error(sub_, "the argument " + quoted(cli::long_form(option)) +
                             " cannot be used multiple times");
    }
    seen_[index] = true;
    std::string_view text;
    if (attached) {
      text = *attached;
    } else if (next_ < args_.size() && !names_a_flag(args_[next_])) {
      text = args_[next_++];
      if (!is_valid_utf8(text)) return error(sub_, INVALID_UTF8);
    } else {
      return error(sub_, "a value is required for " + quoted(cli::long_form(option)) +
                             " but none was supplied");
    }
    if (const auto stored = option.store(*command_, text); !stored) {
      return error(sub_, "invalid value " + quoted(text) + " for " +
                             quoted(cli::long_form(option)) + ": " + std::string(stored.error()));
    }
    return std::nullopt;
  }

  std::optional<CliExit> word(std::string_view arg) {
    if (at_top()) {
      if (arg == cli::help_command().name) {
        sub_ = &cli::help_command();
        return std::nullopt;
      }
      if (const SubcommandRow* sub = find_subcommand(arg)) {
        enter(*sub);
        return std::nullopt;
      }
      return unrecognized(arg);
    }
    if (in_help_command() && help_target_ == nullptr) {
      if (arg == cli::help_command().name) {
        help_target_ = &cli::help_command();
      } else if (const SubcommandRow* sub = find_subcommand(arg)) {
        help_target_ = sub;
      } else {
        return unrecognized(arg);
      }
      return std::nullopt;
    }
    return error(sub_, unexpected_argument(arg));
  }

  // Reported against the top level, where subcommand names live.
  static CliExit unrecognized(std::string_view name) {
    return error(nullptr, "unrecognized subcommand " + quoted(name), similar_subcommand(name));
  }

  std::variant<Cli, CliExit> finish() {
    if (in_help_command()) {
      return to_stdout(help_target_ != nullptr ? cli::subcommand_help(*help_target_)
                                               : cli::top_level_help());
    }
    return Cli{std::move(command_)};
  }

  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
  const SubcommandRow* sub_ = nullptr;
  // The command of the subcommand met, holding the values read so far.
  std::optional<CliCommand> command_;
  const SubcommandRow* help_target_ = nullptr;
  bool options_ended_ = false;
  std::vector<bool> seen_;
};

}  // namespace

std::variant<Cli, CliExit> parse_cli(std::span<const std::string_view> args) {
  return Parser(args).run();
}

}  // namespace brenquil
