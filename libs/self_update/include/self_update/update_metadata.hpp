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
// (unknown members skipped, however often they occur; one of the members
// above given twice, a missing required member or a value of the wrong JSON
// type makes the record invalid), or an array of the values in member order
// in which the last two may be left off; an array of more than five values is
// invalid. An invalid record is an Error whose message, "Invalid update
// announcement: <reason>", says why. Pure; safe to call from any thread.
[[nodiscard]] Result<UpdateMetadata> parse_update_metadata(std::string_view json);

}  // namespace self_update
