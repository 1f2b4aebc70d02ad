#include "self_update/update_metadata.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "messages.hpp"

namespace self_update {
namespace {

using nlohmann::json;

// Members in the order that the array form lists them.
constexpr std::array<std::string_view, 5> MEMBERS = {"version_available", "download_url", "sha256",
                                                     "signature_hex", "mandatory"};
constexpr std::size_t REQUIRED_MEMBERS = 3;

Error invalid(std::string reason) { return Error(fmt::format(msg::INVALID_ANNOUNCEMENT, reason)); }

[[nodiscard]] Result<std::string> required_text(const json* value, std::string_view name) {
  if (value == nullptr) return std::unexpected(invalid(fmt::format(msg::MEMBER_MISSING, name)));
  if (!value->is_string()) {
    return std::unexpected(invalid(fmt::format(msg::MEMBER_NOT_STRING, name)));
  }
  return value->get<std::string>();
}

// Reads the record from the values found for each member (nullptr when absent).
[[nodiscard]] Result<UpdateMetadata> from_members(const std::array<const json*, 5>& values) {
  UpdateMetadata metadata;
  std::string* const texts[REQUIRED_MEMBERS] = {&metadata.version_available, &metadata.download_url,
                                                &metadata.sha256};
  for (std::size_t i = 0; i < REQUIRED_MEMBERS; ++i) {
    auto text = required_text(values[i], MEMBERS[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  if (const json* signature = values[3]; signature != nullptr && !signature->is_null()) {
    if (!signature->is_string()) {
      return std::unexpected(invalid(std::string(msg::SIGNATURE_NOT_STRING)));
    }
    metadata.signature_hex = signature->get<std::string>();
  }
  if (const json* mandatory = values[4]; mandatory != nullptr) {
    if (!mandatory->is_boolean()) {
      return std::unexpected(invalid(std::string(msg::MANDATORY_NOT_BOOLEAN)));
    }
    metadata.mandatory = mandatory->get<bool>();
  }
  return metadata;
}

std::size_t member_index(std::string_view key) {
  for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
    if (MEMBERS[i] == key) return i;
  }
  return MEMBERS.size();
}

}  // namespace

Result<UpdateMetadata> parse_update_metadata(std::string_view text) {
  // The document model keeps only the last of two equal keys, so duplicates
  // of the record's own members are caught while parsing. Unknown members are
  // skipped however often they occur.
  std::array<bool, MEMBERS.size()> seen{};
  std::string duplicate;
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event,
                                                 json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && duplicate.empty()) {
      const std::size_t index = member_index(parsed.get_ref<const std::string&>());
      if (index < MEMBERS.size()) {
        if (seen[index]) duplicate = MEMBERS[index];
        seen[index] = true;
      }
    }
    return true;
  };

  json document;
  try {
    document = json::parse(text.begin(), text.end(), watch_keys);
  } catch (const json::exception& e) {
    return std::unexpected(invalid(fmt::format(msg::NOT_JSON, e.what())));
  }
  if (!duplicate.empty()) {
    return std::unexpected(invalid(fmt::format(msg::MEMBER_REPEATED, duplicate)));
  }

  std::array<const json*, MEMBERS.size()> values{};
  if (document.is_object()) {
    for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
      const auto found = document.find(MEMBERS[i]);
      if (found != document.end()) values[i] = &*found;
    }
  } else if (document.is_array()) {
    // The array form: values in member order, the optional ones at the end may
    // be left off. More values than members is an error, not something to skip.
    if (document.size() > MEMBERS.size()) {
      return std::unexpected(
          invalid(fmt::format(msg::ARRAY_TOO_LONG, document.size(), MEMBERS.size())));
    }
    for (std::size_t i = 0; i < document.size(); ++i) values[i] = &document[i];
  } else {
    return std::unexpected(invalid(std::string(msg::NOT_OBJECT_OR_ARRAY)));
  }
  return from_members(values);
}

}  // namespace self_update
