#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "self_update/error.hpp"

namespace self_update {

// An update announcement. All texts are kept exactly as received; each use
// decides whether it trims them.
struct UpdateMetadata {
  std::string version_available;
  std::string download_url;
  std::string sha256;
  std::optional<std::string> signature_hex;  // absent or JSON null: no signature
  bool mandatory = false;
};

// Reads an announcement from JSON text: an object with the members above
// (unknown members skipped, however often they occur), or an array of the
// values in member order in which the last two may be left off. Pure; safe
// to call from any thread. An invalid record is an Error (no cause):
//   "Invalid update announcement: <reason>", <reason> the first that applies:
//     "not valid JSON (<the parser's message>)"
//     "member '<name>' occurs more than once"          one of the members above
//     "array form holds <n> values, at most 5 allowed"
//     "expected a JSON object or array"
//     "missing member '<name>'"                        the required members in order,
//     "member '<name>' must be a string"                 each checked for both
//     "member 'signature_hex' must be a string or null"
//     "member 'mandatory' must be a boolean"
[[nodiscard]] Result<UpdateMetadata> parse_update_metadata(std::string_view json);

}  // namespace self_update
