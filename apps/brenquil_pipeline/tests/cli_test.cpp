/*
 * Pins down the command line by its exact results: the chosen command with its option values, or
 * the text, stream and status of an early exit. Tests pass arguments without the program name
 * through `parse`, then either read the values by way of `parse_compress` or compare the whole
 * exit with `expect_stdout` and `expect_error`. The help texts are written out in full here, so a
 * change of wording in the parser has to be repeated in these constants.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_table.hpp"

namespace brenquil {
namespace {

using Args = std::vector<std::string_view>;

// Gives the tests a parameter of type `Args`, so that a braced list of literals can be passed
// directly.
std::variant<Cli, CliExit> parse(const Args& args) { return parse_cli(args); }

// Used for failure messages only. An empty argument shows up merely as a space, and not at all at
// the start: `{"compress", "-s", ""}` gives "compress -s " with a trailing space.
std::string joined(const Args& args) {
  std::string out;
  for (std::string_view arg : args) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

// Neither usage line ends in a newline, because `error_text` adds the blank line that follows.
const std::string TOP_USAGE = "Usage: brenquil-pipeline [COMMAND]";
const std::string COMPRESS_USAGE = "Usage: brenquil-pipeline compress [OPTIONS]";

// Builds the form of an error without a tip. A tip stands between the message and the usage line,
// so the cases that expect one spell out their whole text instead.
std::string error_text(std::string_view message, std::string_view usage) {
  return "error: " + std::string(message) + "\n\n" + std::string(usage) +
         "\n\nFor more information, try '--help'.\n";
}

// Compared byte for byte, so the column padding and the final newline count. The order of the
// commands is part of the expectation too.
const std::string TOP_HELP =
    "Brenquil ETL & CDC Pipeline Orchestrator - Micro-Airflow, Postgres/MySQL CDC & Storage Bill "
    "Shrinker\n"
    "\n"
    "Usage: brenquil-pipeline [COMMAND]\n"
    "\n"
    "Commands:\n"
    "  demo      Run institutional demonstration across all 13 pipeline sub-engines\n"
    "  dag       Execute a multi-stage Micro-Airflow DAG pipeline\n"
    "  cdc       Test sub-millisecond CDC write-ahead log (WAL) streamer\n"
    "  dbt       Execute zero-copy dbt / Dataform models without Python\n"
    "  drift     Run schema drift detection and breaking pipeline early warning\n"
    "  compress  Calculate storage bill compression savings on AWS S3 / Cloudflare R2\n"
    "  syslog    Stream and parse high-speed syslog events (100k lines/s)\n"
    "  migrate   Generate automated SQL schema migrations between environments\n"
    "  audit     Audit archive data integrity with BLAKE3 bit-rot detection\n"
    "  help      Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

// The defaults in brackets repeat the values that `CompressDefaults` checks in the parsed result;
// changing a default touches both places.
const std::string COMPRESS_HELP =
    "Calculate storage bill compression savings on AWS S3 / Cloudflare R2\n"
    "\n"
    "Usage: brenquil-pipeline compress [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -b, --bucket <BUCKET>    [default: production-datalake]\n"
    "  -s, --size-gb <SIZE_GB>  [default: 2500]\n"
    "  -h, --help               Print help\n";

// A subcommand without options of its own has no "[OPTIONS]" in its usage line, although it still
// accepts the help flag.
const std::string DAG_HELP =
    "Execute a multi-stage Micro-Airflow DAG pipeline\n"
    "\n"
    "Usage: brenquil-pipeline dag\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// The help of `help` has an "Arguments" section and no "Options" section, although `help -h` is
// accepted and prints this same text.
const std::string HELP_HELP =
    "Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Usage: brenquil-pipeline help [COMMAND]\n"
    "\n"
    "Arguments:\n"
    "  [COMMAND]  Print help for the subcommand(s)\n";

// `args` holds views, so the characters must outlive the case, as literals do. `text` is owned
// because many expected texts are built at run time.
struct ExitCase {
  Args args;
  std::string text;
};

// A failed ASSERT leaves only this helper, so the loop in the calling test goes on with its next
// case. The argument list is added to each message because a line number alone would not tell
// which case failed.
void expect_stdout(const ExitCase& c) {
  const auto result = parse(c.args);
  const auto* exit = std::get_if<CliExit>(&result);
  ASSERT_NE(exit, nullptr) << "parsed successfully: " << joined(c.args);
  EXPECT_EQ(exit->text, c.text) << joined(c.args);
  EXPECT_EQ(exit->stream, CliStream::Stdout) << joined(c.args);
  EXPECT_EQ(exit->status, 0) << joined(c.args);
}

// The counterpart of `expect_stdout` for refused input: the text goes to standard error and the
// status is 2, where help and version give 0.
void expect_error(const ExitCase& c) {
  const auto result = parse(c.args);
  const auto* exit = std::get_if<CliExit>(&result);
  ASSERT_NE(exit, nullptr) << "parsed successfully: " << joined(c.args);
  EXPECT_EQ(exit->text, c.text) << joined(c.args);
  EXPECT_EQ(exit->stream, CliStream::Stderr) << joined(c.args);
  EXPECT_EQ(exit->status, 2) << joined(c.args);
}

// ASSERT macros need a function returning void, so a wrong outcome is recorded with ADD_FAILURE
// and a default `Compress` is returned. The caller then carries on, and its comparisons may add
// further failures after the one that matters.
command::Compress parse_compress(const Args& args) {
  const auto result = parse(args);
  if (const auto* exit = std::get_if<CliExit>(&result)) {
    ADD_FAILURE() << joined(args) << " failed: " << exit->text;
    return {};
  }
  const auto& cli = std::get<Cli>(result);
  // The optional is tested first: a run without a command is a successful parse too, and
  // dereferencing it here would be undefined.
  if (!cli.command || !std::holds_alternative<command::Compress>(*cli.command)) {
    ADD_FAILURE() << joined(args) << " did not give compress";
    return {};
  }
  return std::get<command::Compress>(*cli.command);
}

// A lone "--" ends the options and adds nothing, so it counts as no command, just like an empty
// list.
TEST(Cli, NoArgumentsGivesNoCommand) {
  for (auto args : {Args{}, Args{"--"}}) {
    const auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << joined(args);
    EXPECT_FALSE(std::get<Cli>(result).command.has_value()) << joined(args);
  }
}

TEST(Cli, EachSubcommandNameSelectsItsVariant) {
  // The names stand in the order of the alternatives in `CliCommand`, since the position is
  // compared with `index()`: "dag" is at 1 and must select alternative 1. A command inserted in
  // the middle of the variant belongs at the same place here.
  const std::vector<std::string_view> names{"demo",     "dag",    "cdc",     "dbt",  "drift",
                                            "compress", "syslog", "migrate", "audit"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto result = parse({names[i]});
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << names[i];
    const auto& command = std::get<Cli>(result).command;
    ASSERT_TRUE(command.has_value()) << names[i];
    EXPECT_EQ(command->index(), i) << names[i];
  }
}

// What the table tells its readers (help, manual page, completions) is what
// the parser does: each row selects its alternative, lists its options in its
// help, and each option takes the kind of value the table gives.
TEST(Cli, TheCommandTableDescribesWhatTheParserAccepts) {
  const auto table = cli::command_table();
  // Equal sizes catch an alternative added to the variant without a row in the table; the loop
  // below then checks each row against the parser.
  ASSERT_EQ(table.size(), std::variant_size_v<CliCommand>);
  for (const cli::SubcommandRow& sub : table) {
    const auto result = parse({sub.name});
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << sub.name;
    ASSERT_TRUE(std::get<Cli>(result).command.has_value()) << sub.name;
    EXPECT_EQ(std::get<Cli>(result).command->index(), sub.command_index) << sub.name;
    const auto help = parse({sub.name, "--help"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(help)) << sub.name;
    const std::string& text = std::get<CliExit>(help).text;
    EXPECT_TRUE(text.starts_with(std::string(sub.about) + "\n\n")) << text;
    for (const cli::OptionRow& option : sub.options) {
      const std::string long_flag = "--" + std::string(option.long_flag);
      // For the size option this gives "-s, --size-gb <SIZE_GB>". The padding after it is left
      // out, so the search does not depend on how the column is aligned.
      const std::string row = "-" + std::string(1, option.short_flag) + ", " + long_flag + " <" +
                              std::string(option.value_name) + ">";
      EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
      EXPECT_NE(text.find("[default: " + std::string(option.default_value) + "]"),
                std::string::npos)
          << text;
      // "x" is a valid text but not a number, so whether the parse succeeds tells the two kinds
      // apart without looking at the value.
      const bool takes_text = std::holds_alternative<Cli>(parse({sub.name, long_flag, "x"}));
      EXPECT_EQ(takes_text, option.kind == cli::ValueKind::Text) << long_flag;
    }
  }
}

// With no options given, both fields must hold the defaults that the help text shows.
TEST(Cli, CompressDefaults) {
  const auto compress = parse_compress({"compress"});
  EXPECT_EQ(compress.bucket, "production-datalake");
  EXPECT_EQ(compress.size_gb, 2500.0);
}

// Short and long options take their value as the next argument, after "=", or, for the short form,
// attached directly. The number is varied as well: "1e3", "1000" and "+1000.0" must give the same
// double, and a closing "--" changes nothing.
TEST(Cli, EveryCompressSpellingGivesTheSameValues) {
  const std::vector<Args> spellings{
      {"compress", "-s", "1e3", "-b", "logs"},
      {"compress", "--size-gb=1000", "--bucket=logs"},
      {"compress", "--size-gb", "1000", "--bucket", "logs"},
      {"compress", "-s1000", "-blogs"},
      {"compress", "-s=1000", "-b=logs"},
      {"compress", "--bucket", "logs", "--size-gb", "+1000.0", "--"},
  };
  for (const auto& args : spellings) {
    const auto compress = parse_compress(args);
    EXPECT_EQ(compress.bucket, "logs") << joined(args);
    EXPECT_EQ(compress.size_gb, 1000.0) << joined(args);
  }
}

// Values are neither trimmed nor checked for sense: a negative size and an empty bucket both pass.
// Only the first "=" after a short flag is a separator, so "-b==x" gives "=x".
TEST(Cli, OptionValuesAreTakenAsGiven) {
  struct Case {
    Args args;
    std::string bucket;
    double size_gb;
  };
  const std::vector<Case> cases{
      {{"compress", "-s", "-5"}, "production-datalake", -5.0},
      {{"compress", "--size-gb=-5"}, "production-datalake", -5.0},
      {{"compress", "--bucket="}, "", 2500.0},
      {{"compress", "-b="}, "", 2500.0},
      {{"compress", "-b==x"}, "=x", 2500.0},
      {{"compress", "-bs"}, "s", 2500.0},  // the rest of a cluster is the value
      // Texts that start with "-" but name no flag of the level are values.
      {{"compress", "-s", "-inf"}, "production-datalake", -std::numeric_limits<double>::infinity()},
      {{"compress", "-b", "-logs"}, "-logs", 2500.0},
      {{"compress", "-b", "-"}, "-", 2500.0},
      {{"compress", "-b", "---"}, "---", 2500.0},
      {{"compress", "-b", "--version"}, "--version", 2500.0},
      {{"compress", "-b", "d\xC3\xA9p\xC3\xB4t \xF0\x9F\x93\xA6"},
       "d\xC3\xA9p\xC3\xB4t \xF0\x9F\x93\xA6",
       2500.0},
  };
  for (const auto& c : cases) {
    const auto compress = parse_compress(c.args);
    EXPECT_EQ(compress.bucket, c.bucket) << joined(c.args);
    EXPECT_EQ(compress.size_gb, c.size_gb) << joined(c.args);
  }
}

// Exact comparison of doubles is meant here, as text and literal must round to the same value.
// Numbers out of range are not errors: they become infinity or zero, while "1e-310" must survive
// as a subnormal.
TEST(Cli, SizeGbAcceptsTheDecimalFloatSyntax) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double expected;
  };
  // Digits and exponent have to be judged together. The twenty nines are nearly 1e20, and with
  // e-330 that makes 1e-310, which is still representable although 1e-330 alone would be zero.
  // Zero digits stay zero however large the exponent is.
  const std::vector<Case> cases{
      {"0", 0.0},
      {"10", 10.0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1E3", 1000.0},
      {"1e+3", 1000.0},
      {"25e-1", 2.5},
      {"+7", 7.0},
      {"inf", INF},
      {"-Infinity", -INF},
      {"+INF", INF},
      {"1e400", INF},
      {"-1e400", -INF},
      {"1e-400", 0.0},
      {"1e-310", 1e-310},
      {"0e999999999999999999999", 0.0},
      {"0.000e-99999999999999999999", 0.0},
      {"123456789e99999999999999999", INF},
      {"1e-99999999999999999999", 0.0},
      // Out of range by the position of the first significant digit, not by
      // the sign of the exponent.
      {"100000000000000000000e290", INF},
      {"0.00000000000000000001e330", INF},
      {"0.00000000000000000001e-310", 0.0},
      {"99999999999999999999e-330", 1e-310},
  };
  for (const auto& c : cases) {
    const auto compress = parse_compress({"compress", "--size-gb", c.text});
    EXPECT_EQ(compress.size_gb, c.expected) << c.text;
  }
  // Negative zero compares equal to 0.0, so the equality check cannot see the sign; `signbit`
  // shows that underflow kept it.
  const auto negative_zero = parse_compress({"compress", "-s", "-1e-400"});
  EXPECT_EQ(negative_zero.size_gb, 0.0);
  EXPECT_TRUE(std::signbit(negative_zero.size_gb));
  // NaN is unequal to everything, itself included, so these texts cannot go in the table above.
  for (std::string_view text : {"nan", "NaN", "-nan", "+NAN"}) {
    EXPECT_TRUE(std::isnan(parse_compress({"compress", "-s", text}).size_gb)) << text;
  }
}

// Several of these are accepted by `strtod`, such as "0x10", "nan(1)" and a leading space, so a
// parser that relied on it alone would fail here. "--5" and "-" reach the number check because
// they name no flag of `compress`.
TEST(Cli, SizeGbRefusesOtherTexts) {
  for (std::string_view text :
       {"2,500", " 1", "1 ", "0x10", "nan(1)", "1e", "1e+", ".", "+", "-", "e5", "1.2.3", "1_000",
        "infin", "in", "--5", "+-5", "1d", "\xEF\xBC\x91"}) {
    const std::string message = "invalid value '" + std::string(text) +
                                "' for '--size-gb <SIZE_GB>': invalid float literal";
    expect_error({{"compress", "-s", text}, error_text(message, COMPRESS_USAGE)});
  }
  // An empty value has a message of its own, and all three ways of giving one must lead to it. The
  // same spellings are accepted for the bucket, where empty text is a value.
  const std::string empty =
      "invalid value '' for '--size-gb <SIZE_GB>': cannot parse float from empty string";
  expect_error({{"compress", "--size-gb="}, error_text(empty, COMPRESS_USAGE)});
  expect_error({{"compress", "-s", ""}, error_text(empty, COMPRESS_USAGE)});
  expect_error({{"compress", "-s="}, error_text(empty, COMPRESS_USAGE)});
}

TEST(Cli, HelpAndVersionTexts) {
  // Arguments are handled from left to right and the first help or version flag ends the parse:
  // "-hV" prints help, "-Vh" the version. What follows is not examined, which is why the invalid
  // byte after "--help" and the unknown "-x" after "-h" cause no error.
  const std::vector<ExitCase> cases{
      {{"--help"}, TOP_HELP},
      {{"-h"}, TOP_HELP},
      {{"help"}, TOP_HELP},
      {{"-hV"}, TOP_HELP},
      {{"--help", "\xFF"}, TOP_HELP},
      {{"-V"}, "brenquil-pipeline 1.0.0\n"},
      {{"--version"}, "brenquil-pipeline 1.0.0\n"},
      {{"-Vh"}, "brenquil-pipeline 1.0.0\n"},
      {{"--version", "--help"}, "brenquil-pipeline 1.0.0\n"},
      {{"compress", "--help"}, COMPRESS_HELP},
      {{"compress", "-h"}, COMPRESS_HELP},
      {{"compress", "-s", "5", "-h", "-x"}, COMPRESS_HELP},
      {{"help", "compress"}, COMPRESS_HELP},
      {{"dag", "--help"}, DAG_HELP},
      {{"help", "dag"}, DAG_HELP},
      {{"help", "help"}, HELP_HELP},
      {{"help", "-h"}, HELP_HELP},
  };
  for (const auto& c : cases) expect_stdout(c);
}

// Both routes to a subcommand's help must print identical text, so this test compares them with
// each other and needs no written-out copy for each command.
TEST(Cli, SubcommandHelpIsTheSameBothWays) {
  for (std::string_view name :
       {"demo", "dag", "cdc", "dbt", "drift", "compress", "syslog", "migrate", "audit"}) {
    const auto via_flag = parse({name, "--help"});
    const auto via_command = parse({"help", name});
    ASSERT_TRUE(std::holds_alternative<CliExit>(via_flag)) << name;
    ASSERT_TRUE(std::holds_alternative<CliExit>(via_command)) << name;
    const auto& text = std::get<CliExit>(via_flag).text;
    EXPECT_EQ(text, std::get<CliExit>(via_command).text) << name;
    // The leading newline makes sure that the usage starts a line of its own.
    EXPECT_NE(text.find("\nUsage: brenquil-pipeline " + std::string(name)), std::string::npos)
        << name;
    // The version flag belongs to the top level only; `SubcommandErrors` checks that `dag` refuses
    // it.
    EXPECT_EQ(text.find("--version"), std::string::npos) << name;
  }
}

// The usage line in an error is that of the level where parsing stopped: "dag extra" shows the
// usage of `dag`, while "-- dag" shows the top one, since no command had been selected.
TEST(Cli, SubcommandErrors) {
  const std::string dag_usage = "Usage: brenquil-pipeline dag";
  const std::string help_usage = "Usage: brenquil-pipeline help [COMMAND]";
  // An unexpected option is reported by its flag alone: "-s5" is named as '-s' and "--bucket=x" as
  // '--bucket'. Command names are case-sensitive, and "DAG" does not even earn a tip.
  const std::vector<ExitCase> cases{
      {{"DAG"}, error_text("unrecognized subcommand 'DAG'", TOP_USAGE)},
      {{"-"}, error_text("unrecognized subcommand '-'", TOP_USAGE)},
      {{""}, error_text("unrecognized subcommand ''", TOP_USAGE)},
      {{"comprss"},
       "error: unrecognized subcommand 'comprss'\n\n"
       "  tip: a similar subcommand exists: 'compress'\n\n" +
           TOP_USAGE + "\n\nFor more information, try '--help'.\n"},
      {{"hlp"},
       "error: unrecognized subcommand 'hlp'\n\n"
       "  tip: a similar subcommand exists: 'help'\n\n" +
           TOP_USAGE + "\n\nFor more information, try '--help'.\n"},
      {{"help", "drfit"},
       "error: unrecognized subcommand 'drfit'\n\n"
       "  tip: a similar subcommand exists: 'drift'\n\n" +
           TOP_USAGE + "\n\nFor more information, try '--help'.\n"},
      {{"help", "xyz"}, error_text("unrecognized subcommand 'xyz'", TOP_USAGE)},
      // Similarity 0.667 to "demo": no tip; 0.708 to "compress": tip.
      {{"drop"}, error_text("unrecognized subcommand 'drop'", TOP_USAGE)},
      {{"nope"},
       "error: unrecognized subcommand 'nope'\n\n"
       "  tip: a similar subcommand exists: 'compress'\n\n" +
           TOP_USAGE + "\n\nFor more information, try '--help'.\n"},
      {{"help", "dag", "cdc"}, error_text("unexpected argument 'cdc' found", help_usage)},
      {{"help", "-V"}, error_text("unexpected argument '-V' found", help_usage)},
      {{"--", "dag"}, error_text("unexpected argument 'dag' found", TOP_USAGE)},
      {{"dag", "extra"}, error_text("unexpected argument 'extra' found", dag_usage)},
      {{"dag", "help"}, error_text("unexpected argument 'help' found", dag_usage)},
      {{"dag", "-V"}, error_text("unexpected argument '-V' found", dag_usage)},
      {{"dag", "--version"}, error_text("unexpected argument '--version' found", dag_usage)},
      {{"dag", "--size-gb", "5"}, error_text("unexpected argument '--size-gb' found", dag_usage)},
      {{"dag", "-s5"}, error_text("unexpected argument '-s' found", dag_usage)},
      {{"--bucket", "x", "compress"},
       error_text("unexpected argument '--bucket' found", TOP_USAGE)},
      {{"--bucket=x", "compress"}, error_text("unexpected argument '--bucket' found", TOP_USAGE)},
      {{"-x"}, error_text("unexpected argument '-x' found", TOP_USAGE)},
      {{"--help=yes"},
       error_text("unexpected value 'yes' for '--help' found; no more were expected", TOP_USAGE)},
  };
  for (const auto& c : cases) expect_error(c);
}

// These errors are found while walking the arguments, so order decides: "-x --help" fails on "-x"
// before the help flag is reached, and a bad first "-s" is reported ahead of its repetition.
TEST(Cli, CompressOptionErrors) {
  // Whether a text starting with "-" can be a value depends on the flags of `compress`: "-b -sx"
  // lacks a value because "-s" is one of them, whereas `OptionValuesAreTakenAsGiven` accepts "-b
  // -logs" and even "-b --version".
  const std::vector<ExitCase> cases{
      {{"compress", "--bucket"},
       error_text("a value is required for '--bucket <BUCKET>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "-s"},
       error_text("a value is required for '--size-gb <SIZE_GB>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "-b", "a", "--bucket=b"},
       error_text("the argument '--bucket <BUCKET>' cannot be used multiple times",
                  COMPRESS_USAGE)},
      {{"compress", "--size-gb", "1", "-s2"},
       error_text("the argument '--size-gb <SIZE_GB>' cannot be used multiple times",
                  COMPRESS_USAGE)},
      // The first error met wins.
      {{"compress", "-s", "x", "-s", "1"},
       error_text("invalid value 'x' for '--size-gb <SIZE_GB>': invalid float literal",
                  COMPRESS_USAGE)},
      // An option's value is never one of the level's flags or options, nor "--".
      {{"compress", "-s", "--help"},
       error_text("a value is required for '--size-gb <SIZE_GB>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "--bucket", "--help"},
       error_text("a value is required for '--bucket <BUCKET>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "-b", "-s", "5"},
       error_text("a value is required for '--bucket <BUCKET>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "-b", "-h"},
       error_text("a value is required for '--bucket <BUCKET>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "-b", "-sx"},
       error_text("a value is required for '--bucket <BUCKET>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "-s", "--bucket=x"},
       error_text("a value is required for '--size-gb <SIZE_GB>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "-s", "--size-gb"},
       error_text("a value is required for '--size-gb <SIZE_GB>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "-b", "--", "x"},
       error_text("a value is required for '--bucket <BUCKET>' but none was supplied",
                  COMPRESS_USAGE)},
      {{"compress", "--Bucket", "x"},
       error_text("unexpected argument '--Bucket' found", COMPRESS_USAGE)},
      {{"compress", "-V"}, error_text("unexpected argument '-V' found", COMPRESS_USAGE)},
      {{"compress", "-x", "--help"}, error_text("unexpected argument '-x' found", COMPRESS_USAGE)},
      {{"compress", "-\xC3\xA9"},
       error_text("unexpected argument '-\xC3\xA9' found", COMPRESS_USAGE)},
      {{"compress", "--", "-b", "x"}, error_text("unexpected argument '-b' found", COMPRESS_USAGE)},
      {{"compress", "logs"}, error_text("unexpected argument 'logs' found", COMPRESS_USAGE)},
  };
  for (const auto& c : cases) expect_error(c);
}

// The encoding error has one message wherever the bad bytes occur, and it does not quote them.
// Only the usage line varies with the level reached.
TEST(Cli, InvalidUtf8IsAnError) {
  const std::string message = "invalid UTF-8 was detected in one or more arguments";
  // The views are made from plain literals, whose length ends at the first zero byte; a sample
  // containing one would be cut short.
  const std::vector<std::string_view> invalid{
      "\xFF",              // never valid
      "ab\x80",            // stray continuation byte
      "\xC3",              // truncated sequence
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xF0\x80\x80\xAF",  // overlong, four bytes
      "\xED\xA0\x80",      // surrogate U+D800
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE2\x82",          // truncated three-byte sequence
      "\xE2(\xA1",         // bad continuation
  };
  // Each sequence is tried as a command name, as an option's value and as a surplus argument after
  // a complete option. In the last place the encoding error must win over the one for an
  // unexpected argument.
  for (std::string_view bad : invalid) {
    expect_error({{bad}, error_text(message, TOP_USAGE)});
    expect_error({{"compress", "--bucket", bad}, error_text(message, COMPRESS_USAGE)});
    expect_error({{"compress", "-b", "x", bad}, error_text(message, COMPRESS_USAGE)});
  }
  // The largest code points of each length are valid bucket names.
  for (std::string_view good :
       {"\x7F", "\xDF\xBF", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80"}) {
    // The comparison also shows that the bytes come through unchanged. The last two samples are
    // the code points directly below and above the surrogate range, so a check that refuses too
    // much at either edge fails here.
    EXPECT_EQ(parse_compress({"compress", "-b", good}).bucket, good);
  }
}

}  // namespace
}  // namespace brenquil
