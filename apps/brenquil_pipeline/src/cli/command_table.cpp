/*
 * Builds the tables that drive parsing and help as compile-time constants. Each option row is
 * generated from a pointer to a member: the field's type picks the value kind and the conversion,
 * and its class picks the variant alternative. A subcommand row adds a maker for its alternative,
 * which has to run before an option's `store` can write into the result. Static assertions check
 * the finished tables, so a missing row, a misplaced option or a clashing name stops the build.
 */
#include "cli/command_table.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/float_syntax.hpp"

namespace brenquil::cli {
namespace {

// The project's version (project() in the top-level CMakeLists.txt).
#ifndef BRENQUIL_CLI_VERSION
#error "BRENQUIL_CLI_VERSION must be defined by the build"
#endif
constexpr std::string_view VERSION = BRENQUIL_CLI_VERSION;

constexpr std::size_t ALTERNATIVES = std::variant_size_v<CliCommand>;

// Position of `Command` among the alternatives of `CliCommand`; ALTERNATIVES
// if it is not one.
template <class Command>
constexpr std::size_t alternative_index() {
  // The fold tests every alternative and overwrites `index` on a match, so the starting value
  // survives only when nothing matches. `command::Cdc` gives 2.
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t index = ALTERNATIVES;
    ((index = std::is_same_v<Command, std::variant_alternative_t<I, CliCommand>> ? I : index), ...);
    return index;
  }
  (std::make_index_sequence<ALTERNATIVES>{});
}

// Splits a pointer to a member into its class and field type: `&command::Compress::size_gb` gives
// `Compress` and `double`. The primary template stays undefined, so any other type fails to
// compile.
template <class Pointer>
struct MemberPointer;
template <class Class_, class Field_>
struct MemberPointer<Field_ Class_::*> {
  using Class = Class_;
  using Field = Field_;
};

// FIELD is a template argument, not a captured value, so each option gets its own function whose
// address fits the plain pointer in `OptionRow`.
template <auto FIELD>
std::expected<void, std::string_view> store(CliCommand& command, std::string_view text) {
  using Member = MemberPointer<decltype(FIELD)>;
  // `std::get` throws if `command` holds another alternative.
  auto& field = std::get<typename Member::Class>(command).*FIELD;
  if constexpr (std::is_same_v<typename Member::Field, std::string>) {
    field = std::string(text);
  } else {
    const auto number = parse_float(text);
    // Returning before the assignment keeps the field's earlier value when the conversion fails.
    if (!number) return std::unexpected(number.error());
    field = *number;
  }
  return {};
}

// A row for an option stored in FIELD, a pointer to a member of one of the
// alternatives; the kind of value follows from the member's type.
template <auto FIELD>
constexpr OptionRow option(char short_flag, std::string_view long_flag, std::string_view value_name,
                           std::string_view default_value) {
  using Member = MemberPointer<decltype(FIELD)>;
  constexpr bool TEXT = std::is_same_v<typename Member::Field, std::string>;
  static_assert(TEXT || std::is_same_v<typename Member::Field, double>,
                "an option's field is text or a float");
  static_assert(alternative_index<typename Member::Class>() < ALTERNATIVES,
                "an option's field belongs to a subcommand");
  return {short_flag,
          long_flag,
          value_name,
          default_value,
          {},
          TEXT ? ValueKind::Text : ValueKind::Float,
          alternative_index<typename Member::Class>(),
          &store<FIELD>};
}

template <class Command>
constexpr SubcommandRow subcommand(std::string_view name, std::string_view about,
                                   std::span<const OptionRow> options = {}) {
  static_assert(alternative_index<Command>() < ALTERNATIVES, "a subcommand is an alternative");
  // The unary plus turns the captureless lambda into a function pointer. A fresh `Compress` has an
  // empty bucket and a size of 0.0 until the defaults are stored.
  return {name, about, options, alternative_index<Command>(),
          +[]() -> CliCommand { return CliCommand{std::in_place_type<Command>}; }};
}

// The compress row keeps a span over this array, so it needs static storage. The default "2500" is
// text: help prints it as written, and `store` turns it into 2500.0.
constexpr std::array COMPRESS_OPTIONS{
    option<&command::Compress::bucket>('b', "bucket", "BUCKET", "production-datalake"),
    option<&command::Compress::size_gb>('s', "size-gb", "SIZE_GB", "2500"),
};

// `command_index` comes from the type and not from the position, so moving a row changes the
// listing but not the alternative it selects.
constexpr std::array SUBCOMMANDS{
    subcommand<command::Demo>("demo",
                              "Run institutional demonstration across all 13 pipeline sub-engines"),
    subcommand<command::Dag>("dag", "Execute a multi-stage Micro-Airflow DAG pipeline"),
    subcommand<command::Cdc>("cdc", "Test sub-millisecond CDC write-ahead log (WAL) streamer"),
    subcommand<command::Dbt>("dbt", "Execute zero-copy dbt / Dataform models without Python"),
    subcommand<command::Drift>("drift",
                               "Run schema drift detection and breaking pipeline early warning"),
    subcommand<command::Compress>(
        "compress", "Calculate storage bill compression savings on AWS S3 / Cloudflare R2",
        COMPRESS_OPTIONS),
    subcommand<command::Syslog>("syslog",
                                "Stream and parse high-speed syslog events (100k lines/s)"),
    subcommand<command::Migrate>("migrate",
                                 "Generate automated SQL schema migrations between environments"),
    subcommand<command::Audit>("audit",
                               "Audit archive data integrity with BLAKE3 bit-rot detection"),
};

// Kept apart from SUBCOMMANDS because it has no alternative: its index would be out of range in
// the row count below, and its null `make` must not be called.
constexpr SubcommandRow HELP_COMMAND{
    "help", "Print this message or the help of the given subcommand(s)", {}, ALTERNATIVES, nullptr};

constexpr bool each_alternative_has_one_row() {
  std::array<int, ALTERNATIVES> rows{};
  // An index out of range makes `at` throw, which is no constant expression, so the build fails.
  // Requiring a count of exactly 1 catches missing and doubled rows alike.
  for (const SubcommandRow& sub : SUBCOMMANDS) ++rows.at(sub.command_index);
  return std::ranges::all_of(rows, [](int count) { return count == 1; });
}
static_assert(each_alternative_has_one_row(), "one row per alternative of CliCommand");

// `make` creates the subcommand's alternative while `store` reaches for the one that owns the
// field. If the two differed, `std::get` would throw at run time.
constexpr bool options_store_in_their_subcommand() {
  return std::ranges::all_of(SUBCOMMANDS, [](const SubcommandRow& sub) {
    return std::ranges::all_of(
        sub.options, [&](const OptionRow& o) { return o.command_index == sub.command_index; });
  });
}
static_assert(options_store_in_their_subcommand(),
              "an option's field belongs to the subcommand that lists it");

// Names the parser matches must not collide: with each other, with `help`,
// with `-h`/`--help`.
constexpr bool names_are_distinct() {
  for (std::size_t i = 0; i < SUBCOMMANDS.size(); ++i) {
    if (SUBCOMMANDS[i].name == HELP_COMMAND.name) return false;
    // Comparing with earlier rows alone still covers each pair once.
    for (std::size_t j = 0; j < i; ++j) {
      if (SUBCOMMANDS[i].name == SUBCOMMANDS[j].name) return false;
    }
    const auto options = SUBCOMMANDS[i].options;
    for (std::size_t k = 0; k < options.size(); ++k) {
      // Options are compared within one subcommand, so two subcommands may use the same flag.
      if (options[k].short_flag == 'h' || options[k].long_flag == "help") return false;
      for (std::size_t l = 0; l < k; ++l) {
        if (options[k].short_flag == options[l].short_flag) return false;
        if (options[k].long_flag == options[l].long_flag) return false;
      }
    }
  }
  return true;
}
static_assert(names_are_distinct(), "subcommand and option names are distinct");

}  // namespace

std::span<const SubcommandRow> command_table() { return SUBCOMMANDS; }

// Hands out the one object whose address identifies the `help` level; a copy of the row would not
// be recognised.
const SubcommandRow& help_command() { return HELP_COMMAND; }

std::string_view program_version() { return VERSION; }

}  // namespace brenquil::cli
