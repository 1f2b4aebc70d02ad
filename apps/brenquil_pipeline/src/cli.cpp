#include "cli.hpp"

namespace brenquil {

std::variant<Cli, CliExit> parse_cli(std::span<const std::string_view>) { return Cli{}; }

}  // namespace brenquil
