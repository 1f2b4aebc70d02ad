#include "cli.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "unicode/utf8.hpp"

namespace brenquil {
namespace {

constexpr std::string_view PROGRAM_NAME = "brenquil-pipeline";
constexpr std::string_view ABOUT =
    "Brenquil ETL & CDC Pipeline Orchestrator - Micro-Airflow, Postgres/MySQL CDC & Storage Bill "
    "Shrinker";
constexpr std::string_view VERSION = "1.0.0";

constexpr int ERROR_STATUS = 2;

// ---------------------------------------------------------------------------
// The command table: it drives matching, help, usage lines and suggestions.

enum class ValueKind { Text, Float };

struct OptionSpec {
  char short_flag;
  std::string_view long_flag;  // without the leading "--"
  std::string_view value_name;
  std::string_view default_value;  // converted like a value given on the command line
  ValueKind kind;
};

struct SubcommandSpec {
  std::string_view name;
  std::string_view about;
  std::span<const OptionSpec> options;
};

constexpr std::size_t BUCKET_OPTION = 0;
constexpr std::size_t SIZE_GB_OPTION = 1;
constexpr std::array<OptionSpec, 2> COMPRESS_OPTIONS{{
    {'b', "bucket", "BUCKET", "production-datalake", ValueKind::Text},
    {'s', "size-gb", "SIZE_GB", "2500", ValueKind::Float},
}};

// Same order as the alternatives of `CliCommand`.
constexpr std::array<SubcommandSpec, 9> SUBCOMMANDS{{
    {"demo", "Run institutional demonstration across all 13 pipeline sub-engines", {}},
    {"dag", "Execute a multi-stage Micro-Airflow DAG pipeline", {}},
    {"cdc", "Test sub-millisecond CDC write-ahead log (WAL) streamer", {}},
    {"dbt", "Execute zero-copy dbt / Dataform models without Python", {}},
    {"drift", "Run schema drift detection and breaking pipeline early warning", {}},
    {"compress", "Calculate storage bill compression savings on AWS S3 / Cloudflare R2",
     COMPRESS_OPTIONS},
    {"syslog", "Stream and parse high-speed syslog events (100k lines/s)", {}},
    {"migrate", "Generate automated SQL schema migrations between environments", {}},
    {"audit", "Audit archive data integrity with BLAKE3 bit-rot detection", {}},
}};
static_assert(SUBCOMMANDS.size() == std::variant_size_v<CliCommand>);

// The parser's own subcommand, listed after the table's.
constexpr SubcommandSpec HELP_COMMAND{
    "help", "Print this message or the help of the given subcommand(s)", {}};
constexpr std::string_view HELP_COMMAND_ARGUMENT = "[COMMAND]";
constexpr std::string_view HELP_COMMAND_ARGUMENT_HELP = "Print help for the subcommand(s)";

// ---------------------------------------------------------------------------
// UTF-8

using unicode::is_valid_utf8;

// Length in bytes of the code point starting at `text[0]`; `text` is valid
// UTF-8 and not empty.
std::size_t code_point_length(std::string_view text) {
  return unicode::decode_utf8_at(text, 0)->length;
}

// Code points of valid UTF-8 text.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = *unicode::decode_utf8_at(text, pos);
    out.push_back(cp.value);
    pos += cp.length;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Suggestions

// Jaro similarity of two code point sequences, 1.0 for equal texts.
double jaro_similarity(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longer = std::max(a.size(), b.size());
  const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = true;
        b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t mismatches = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++mismatches;
    ++j;
  }
  const auto m = static_cast<double>(matches);
  const double t = static_cast<double>(mismatches) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) /
         3.0;
}

constexpr double SUGGESTION_THRESHOLD = 0.7;

// The most similar subcommand name (the parser's `help` included), if any is
// similar enough; ties go to the earlier name.
std::optional<std::string_view> similar_subcommand(std::string_view word) {
  const std::u32string typed = decode_utf8(word);
  std::optional<std::string_view> best;
  double best_score = SUGGESTION_THRESHOLD;
  const auto consider = [&](std::string_view name) {
    const double score = jaro_similarity(typed, decode_utf8(name));
    if (score > best_score) {
      best_score = score;
      best = name;
    }
  };
  for (const SubcommandSpec& sub : SUBCOMMANDS) consider(sub.name);
  consider(HELP_COMMAND.name);
  return best;
}

// ---------------------------------------------------------------------------
// Float values

constexpr std::string_view EMPTY_FLOAT = "cannot parse float from empty string";
constexpr std::string_view INVALID_FLOAT = "invalid float literal";

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, [](char c, char l) {
    return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == l;
  });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i - from;
}

// Decimal exponent of the leading significant digit of an unsigned decimal
// literal with at least one non-zero digit (1e3 -> 3, 0.05 -> -2). The
// exponent part saturates far beyond the range of a double: only the sign of
// the result is used.
std::int64_t leading_digit_exponent(std::string_view literal) {
  constexpr std::int64_t EXPONENT_LIMIT = std::int64_t{1} << 40;
  const std::size_t int_digits = count_digits(literal, 0);
  const std::size_t first_int = literal.substr(0, int_digits).find_first_not_of('0');
  std::size_t i = int_digits;
  std::int64_t position = 0;
  if (first_int != std::string_view::npos) {
    position = static_cast<std::int64_t>(int_digits - first_int) - 1;
  }
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    const std::size_t frac_digits = count_digits(literal, i);
    const std::size_t first_frac = literal.substr(i, frac_digits).find_first_not_of('0');
    if (first_int == std::string_view::npos && first_frac != std::string_view::npos) {
      position = -static_cast<std::int64_t>(first_frac) - 1;
    }
    i += frac_digits;
  }
  std::int64_t exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = literal[i] == '-';
    if (literal[i] == '+' || literal[i] == '-') ++i;
    for (; i < literal.size(); ++i) {
      exponent = std::min(exponent * 10 + (literal[i] - '0'), EXPONENT_LIMIT);
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent;
}

// Decimal floating-point syntax: an optional sign, then "inf", "infinity" or
// "nan" in any letter case, or digits with an optional fraction (or a
// fraction alone) and an optional exponent; nothing else. Values beyond the
// range of a double become infinite, values below it zero, keeping the sign.
std::expected<double, std::string_view> parse_float(std::string_view text) {
  if (text.empty()) return std::unexpected(EMPTY_FLOAT);
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const auto with_sign = [negative](double v) { return negative ? -v : v; };
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return with_sign(std::numeric_limits<double>::infinity());
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    return with_sign(std::numeric_limits<double>::quiet_NaN());
  }

  std::size_t i = 0;
  const std::size_t int_digits = count_digits(body, i);
  i += int_digits;
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    frac_digits = count_digits(body, i);
    i += frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::unexpected(INVALID_FLOAT);
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exp_digits = count_digits(body, i);
    if (exp_digits == 0) return std::unexpected(INVALID_FLOAT);
    i += exp_digits;
  }
  if (i != body.size()) return std::unexpected(INVALID_FLOAT);

  double value = 0.0;
  const char* const end = body.data() + body.size();
  const auto [ptr, ec] = std::from_chars(body.data(), end, value);
  if (ec == std::errc::result_out_of_range) {
    value = leading_digit_exponent(body) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{} || ptr != end) {
    return std::unexpected(INVALID_FLOAT);  // the grammar above admits nothing else
  }
  return with_sign(value);
}

// ---------------------------------------------------------------------------
// Output texts

std::string usage_line(const SubcommandSpec* sub) {
  std::string line = "Usage: " + std::string(PROGRAM_NAME);
  if (sub == nullptr) return line + " [COMMAND]";
  line += ' ';
  line += sub->name;
  if (sub == &HELP_COMMAND) {
    line += ' ';
    line += HELP_COMMAND_ARGUMENT;
  } else if (!sub->options.empty()) {
    line += " [OPTIONS]";
  }
  return line;
}

using Entry = std::pair<std::string, std::string>;

// Two-space indent, descriptions aligned two spaces after the longest entry.
std::string entry_list(std::string_view heading, const std::vector<Entry>& entries) {
  std::size_t width = 0;
  for (const auto& [name, description] : entries) width = std::max(width, name.size());
  std::string out = std::string(heading) + ":\n";
  for (const auto& [name, description] : entries) {
    out += "  ";
    out += name;
    out.append(width - name.size() + 2, ' ');
    out += description;
    out += '\n';
  }
  return out;
}

std::string long_form(const OptionSpec& option) {
  return "--" + std::string(option.long_flag) + " <" + std::string(option.value_name) + ">";
}

constexpr std::string_view HELP_FLAG = "-h, --help";
constexpr std::string_view HELP_FLAG_HELP = "Print help";
constexpr std::string_view VERSION_FLAG = "-V, --version";
constexpr std::string_view VERSION_FLAG_HELP = "Print version";

std::string top_level_help() {
  std::vector<Entry> commands;
  for (const SubcommandSpec& sub : SUBCOMMANDS) commands.emplace_back(sub.name, sub.about);
  commands.emplace_back(HELP_COMMAND.name, HELP_COMMAND.about);
  return std::string(ABOUT) + "\n\n" + usage_line(nullptr) + "\n\n" +
         entry_list("Commands", commands) + "\n" +
         entry_list("Options", {{std::string(HELP_FLAG), std::string(HELP_FLAG_HELP)},
                                {std::string(VERSION_FLAG), std::string(VERSION_FLAG_HELP)}});
}

std::string subcommand_help(const SubcommandSpec& sub) {
  std::string out = std::string(sub.about) + "\n\n" + usage_line(&sub) + "\n\n";
  if (&sub == &HELP_COMMAND) {
    return out + entry_list("Arguments", {{std::string(HELP_COMMAND_ARGUMENT),
                                           std::string(HELP_COMMAND_ARGUMENT_HELP)}});
  }
  std::vector<Entry> options;
  for (const OptionSpec& option : sub.options) {
    options.emplace_back("-" + std::string(1, option.short_flag) + ", " + long_form(option),
                         "[default: " + std::string(option.default_value) + "]");
  }
  options.emplace_back(HELP_FLAG, HELP_FLAG_HELP);
  return out + entry_list("Options", options);
}

CliExit to_stdout(std::string text) { return CliExit{std::move(text), CliStream::Stdout, 0}; }

CliExit error(const SubcommandSpec* level, std::string_view message,
              std::optional<std::string_view> similar = std::nullopt) {
  std::string text = "error: " + std::string(message) + "\n\n";
  if (similar) text += "  tip: a similar subcommand exists: '" + std::string(*similar) + "'\n\n";
  text += usage_line(level) + "\n\nFor more information, try '--help'.\n";
  return CliExit{std::move(text), CliStream::Stderr, ERROR_STATUS};
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string unexpected_argument(std::string_view argument) {
  return "unexpected argument " + quoted(argument) + " found";
}

constexpr std::string_view INVALID_UTF8 = "invalid UTF-8 was detected in one or more arguments";

// ---------------------------------------------------------------------------
// Matching

using OptionValue = std::variant<std::string, double>;

std::expected<OptionValue, std::string_view> convert(const OptionSpec& option,
                                                     std::string_view text) {
  if (option.kind == ValueKind::Text) return OptionValue{std::string(text)};
  const auto number = parse_float(text);
  if (!number) return std::unexpected(number.error());
  return OptionValue{*number};
}

CliCommand make_command(std::size_t index) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    static constexpr std::array<CliCommand (*)(), sizeof...(I)> MAKERS{
        +[]() -> CliCommand { return CliCommand{std::in_place_index<I>}; }...};
    return MAKERS[index]();
  }
  (std::make_index_sequence<std::variant_size_v<CliCommand>>{});
}

std::optional<std::size_t> find_subcommand(std::string_view name) {
  for (std::size_t i = 0; i < SUBCOMMANDS.size(); ++i) {
    if (SUBCOMMANDS[i].name == name) return i;
  }
  return std::nullopt;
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
      if (command_index_ && sub_ == nullptr) enter(SUBCOMMANDS[*command_index_]);
    }
    return finish();
  }

 private:
  bool at_top() const { return sub_ == nullptr; }
  bool in_help_command() const { return sub_ == &HELP_COMMAND; }

  CliExit help() const { return to_stdout(at_top() ? top_level_help() : subcommand_help(*sub_)); }

  CliExit version() const {
    return to_stdout(std::string(PROGRAM_NAME) + " " + std::string(VERSION) + "\n");
  }

  void enter(const SubcommandSpec& sub) {
    sub_ = &sub;
    values_.clear();
    for (const OptionSpec& option : sub.options) {
      values_.push_back(convert(option, option.default_value).value());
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
                                 [name](const OptionSpec& o) { return o.long_flag == name; });
    }
    if (!arg.starts_with('-') || arg.size() < 2) return false;
    const char first = arg[1];
    if (first == 'h') return true;
    return std::ranges::any_of(sub_->options,
                               [first](const OptionSpec& o) { return o.short_flag == first; });
  }

  std::optional<CliExit> option_value(std::size_t index, std::optional<std::string_view> attached) {
    const OptionSpec& option = sub_->options[index];
    if (seen_[index]) {
      return error(sub_,
                   "the argument " + quoted(long_form(option)) + " cannot be used multiple times");
    }
    seen_[index] = true;
    std::string_view text;
    if (attached) {
      text = *attached;
    } else if (next_ < args_.size() && !names_a_flag(args_[next_])) {
      text = args_[next_++];
      if (!is_valid_utf8(text)) return error(sub_, INVALID_UTF8);
    } else {
      return error(
          sub_, "a value is required for " + quoted(long_form(option)) + " but none was supplied");
    }
    auto value = convert(option, text);
    if (!value) {
      return error(sub_, "invalid value " + quoted(text) + " for " + quoted(long_form(option)) +
                             ": " + std::string(value.error()));
    }
    values_[index] = std::move(*value);
    return std::nullopt;
  }

  std::optional<CliExit> word(std::string_view arg) {
    if (at_top()) {
      if (arg == HELP_COMMAND.name) {
        sub_ = &HELP_COMMAND;
        return std::nullopt;
      }
      command_index_ = find_subcommand(arg);
      if (command_index_) return std::nullopt;
      return unrecognized(arg);
    }
    if (in_help_command() && !help_target_) {
      if (arg == HELP_COMMAND.name) {
        help_target_ = &HELP_COMMAND;
      } else if (const auto index = find_subcommand(arg)) {
        help_target_ = &SUBCOMMANDS[*index];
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

  std::variant<Cli, CliExit> finish() const {
    if (in_help_command()) {
      return to_stdout(help_target_ ? subcommand_help(**help_target_) : top_level_help());
    }
    if (!command_index_) return Cli{};
    CliCommand command = make_command(*command_index_);
    if (auto* compress = std::get_if<command::Compress>(&command)) {
      compress->bucket = std::get<std::string>(values_[BUCKET_OPTION]);
      compress->size_gb = std::get<double>(values_[SIZE_GB_OPTION]);
    }
    return Cli{std::move(command)};
  }

  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
  const SubcommandSpec* sub_ = nullptr;
  std::optional<std::size_t> command_index_;
  std::optional<const SubcommandSpec*> help_target_;
  bool options_ended_ = false;
  std::vector<OptionValue> values_;
  std::vector<bool> seen_;
};

}  // namespace

std::variant<Cli, CliExit> parse_cli(std::span<const std::string_view> args) {
  return Parser(args).run();
}

}  // namespace brenquil
