#include "state/update_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <utility>

#include "digest/sha256.hpp"
#include "unicode/to_utf8.hpp"
#include "unicode/utf8.hpp"

namespace self_update {
namespace {

// Read into std::map objects (lookups stay logarithmic on hostile input);
// written in the format's member order.
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::int64_t FORMAT = 1;

constexpr std::array<std::string_view, 6> RECORD_MEMBERS = {"format", "executable", "feed_url",
                                                            "fetch",  "handed",     "outcomes"};
constexpr std::array<std::string_view, 4> FETCH_MEMBERS = {"at", "ok", "body", "failure"};
constexpr std::array<std::string_view, 11> OUTCOME_MEMBERS = {
    "version", "url",           "sha256", "signature", "kind",       "at",
    "line",    "line_is_error", "shown",  "failures",  "interrupted"};
constexpr std::array<OutcomeKind, 5> KINDS = {OutcomeKind::started, OutcomeKind::interrupted,
                                              OutcomeKind::succeeded, OutcomeKind::refused,
                                              OutcomeKind::failed};

std::string_view kind_name(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::started:
      return "started";
    case OutcomeKind::interrupted:
      return "interrupted";
    case OutcomeKind::succeeded:
      return "succeeded";
    case OutcomeKind::refused:
      return "refused";
    case OutcomeKind::failed:
      return "failed";
  }
  return "started";  // outside the enumeration: written as a new outcome's kind
}

Error record_error(std::string message) { return Error(fmt::format("Update record {}", message)); }

// Remembers the first member name that occurs twice in one object, anywhere
// in the document, from the parser's events (the document model keeps only
// the last of equal names). Each open object or array keeps its step of the
// path, so the memory stays linear in the depth.
class DuplicateWatch {
 public:
  bool on_event(json::parse_event_t event, const json& parsed) {
    using Event = json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        open_.push_back({child_step(), event == Event::array_start, 0, {}, {}});
        break;
      case Event::object_end:
      case Event::array_end:
        open_.pop_back();
        break;
      case Event::key: {
        Container& object = open_.back();
        object.key = parsed.get_ref<const std::string&>();
        if (!object.keys.insert(object.key).second && duplicate_.empty()) {
          for (const Container& c : open_) duplicate_ += c.step;
          if (open_.size() > 1) duplicate_ += '.';
          duplicate_ += object.key;
        }
        break;
      }
      case Event::value:
        child_step();
        break;
    }
    return true;
  }

  // The path of the first repeated name, or "".
  const std::string& duplicate() const { return duplicate_; }

 private:
  struct Container {
    std::string step;  // "name" under the root, ".name" deeper, "[i]" in an array
    bool array;
    std::size_t next_index;
    std::string key;  // an object's latest member name
    std::set<std::string> keys;
  };

  // The path step of a value that starts now in the innermost container.
  std::string child_step() {
    if (open_.empty()) return {};
    Container& parent = open_.back();
    if (parent.array) return fmt::format("[{}]", parent.next_index++);
    return open_.size() > 1 ? "." + parent.key : parent.key;
  }

  std::vector<Container> open_;
  std::string duplicate_;
};

// Reads the members of one object of the record: first refuses a name not in
// the object's list, then reads each member as asked. The first fault is kept
// and every later read returns a default value.
class MemberReader {
 public:
  MemberReader(const json& object, std::string prefix, std::span<const std::string_view> names,
               std::optional<Error>& error)
      : object_(object), prefix_(std::move(prefix)), error_(error) {
    if (error_) return;
    for (const auto& [name, value] : object_.items()) {
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        error_ = record_error(fmt::format("has an unexpected member '{}{}'", prefix_, name));
        return;
      }
    }
  }

  // The member's value, or nullptr (and the fault) when it is missing.
  const json* value(std::string_view name) {
    if (error_) return nullptr;
    const auto found = object_.find(name);
    if (found == object_.end()) {
      error_ = record_error(fmt::format("lacks member '{}{}'", prefix_, name));
      return nullptr;
    }
    return &*found;
  }

  void refuse(std::string_view name) {
    if (!error_) {
      error_ =
          record_error(fmt::format("member '{}{}' has the wrong type or value", prefix_, name));
    }
  }

  std::string text(std::string_view name) {
    const json* v = value(name);
    if (v == nullptr) return {};
    if (v->is_string()) return v->get<std::string>();
    refuse(name);
    return {};
  }

  bool flag(std::string_view name) {
    const json* v = value(name);
    if (v == nullptr) return false;
    if (v->is_boolean()) return v->get<bool>();
    refuse(name);
    return false;
  }

  // An integer from 0 to `max` ("-0" included, as 0).
  std::uint64_t number(std::string_view name, std::uint64_t max) {
    const json* v = value(name);
    if (v == nullptr) return 0;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= max) return v->get<std::uint64_t>();
    if (!v->is_number_integer() || v->get<std::int64_t>() != 0) refuse(name);
    return 0;
  }

  std::int64_t time(std::string_view name) {
    return static_cast<std::int64_t>(number(name, std::numeric_limits<std::int64_t>::max()));
  }

  std::uint32_t count(std::string_view name) {
    return static_cast<std::uint32_t>(number(name, std::numeric_limits<std::uint32_t>::max()));
  }

 private:
  const json& object_;
  std::string prefix_;
  std::optional<Error>& error_;
};

std::optional<FeedFetch> read_fetch(MemberReader& record, std::optional<Error>& error) {
  const json* v = record.value("fetch");
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_object()) {
    record.refuse("fetch");
    return std::nullopt;
  }
  MemberReader members(*v, "fetch.", FETCH_MEMBERS, error);
  FeedFetch fetch;
  fetch.at = members.time("at");
  fetch.ok = members.flag("ok");
  fetch.body = members.text("body");
  fetch.failure = members.text("failure");
  if (fetch.ok && !fetch.failure.empty()) members.refuse("failure");
  if (!fetch.ok && !fetch.body.empty()) members.refuse("body");
  return fetch;
}

UpdateOutcome read_outcome(const json& value, std::size_t index, std::optional<Error>& error) {
  MemberReader members(value, fmt::format("outcomes[{}].", index), OUTCOME_MEMBERS, error);
  UpdateOutcome outcome;
  outcome.key.version = members.text("version");
  outcome.key.url = members.text("url");
  outcome.key.sha256 = members.text("sha256");
  outcome.key.signature = members.text("signature");
  const std::string kind = members.text("kind");
  const auto named =
      std::find_if(KINDS.begin(), KINDS.end(), [&](OutcomeKind k) { return kind_name(k) == kind; });
  if (named == KINDS.end()) {
    members.refuse("kind");
  } else {
    outcome.kind = *named;
  }
  outcome.at = members.time("at");
  outcome.line = members.text("line");
  outcome.line_is_error = members.flag("line_is_error");
  outcome.shown = members.flag("shown");
  outcome.failures = members.count("failures");
  outcome.interrupted = members.count("interrupted");
  return outcome;
}

UpdateRecord read_record(const json& document, std::optional<Error>& error) {
  MemberReader members(document, "", RECORD_MEMBERS, error);
  UpdateRecord record;
  record.executable = members.text("executable");
  record.feed_url = members.text("feed_url");
  record.fetch = read_fetch(members, error);
  if (const json* handed = members.value("handed"); handed != nullptr && !handed->is_null()) {
    record.handed = members.text("handed");
  }
  const json* outcomes = members.value("outcomes");
  if (outcomes == nullptr) return record;
  if (!outcomes->is_array() || outcomes->size() > RECORD_OUTCOME_LIMIT) {
    members.refuse("outcomes");
    return record;
  }
  for (std::size_t i = 0; i < outcomes->size() && !error; ++i) {
    const json& outcome = (*outcomes)[i];
    if (!outcome.is_object()) {
      members.refuse(fmt::format("outcomes[{}]", i));
    } else {
      record.outcomes.push_back(read_outcome(outcome, i, error));
    }
  }
  return record;
}

// --- Writing ---

bool is_utf8(std::string_view text) { return unicode::is_valid_utf8(text); }

void make_utf8(std::string& text) {
  if (!is_utf8(text)) text = unicode::to_utf8_lossy(std::string_view(text));
}

// The record as parse_update_record could return it (see the header).
UpdateRecord writable(const UpdateRecord& record) {
  UpdateRecord out = record;
  make_utf8(out.executable);
  make_utf8(out.feed_url);
  if (out.fetch) {
    FeedFetch& fetch = *out.fetch;
    fetch.at = std::max<std::int64_t>(fetch.at, 0);
    if (!fetch.ok) {
      fetch.body.clear();
      make_utf8(fetch.failure);
    } else {
      fetch.failure.clear();
      if (!is_utf8(fetch.body)) {
        fetch.ok = false;
        fetch.body.clear();
      }
    }
  }
  if (out.handed && !is_utf8(*out.handed)) out.handed.reset();
  if (out.outcomes.size() > RECORD_OUTCOME_LIMIT) {
    out.outcomes.erase(out.outcomes.begin(), out.outcomes.end() - RECORD_OUTCOME_LIMIT);
  }
  for (UpdateOutcome& outcome : out.outcomes) {
    for (std::string* text : {&outcome.key.version, &outcome.key.url, &outcome.key.sha256,
                              &outcome.key.signature, &outcome.line}) {
      make_utf8(*text);
    }
    outcome.at = std::max<std::int64_t>(outcome.at, 0);
  }
  return out;
}

std::string dump(const UpdateRecord& record) {
  ordered_json document = ordered_json::object();
  document["format"] = FORMAT;
  document["executable"] = record.executable;
  document["feed_url"] = record.feed_url;
  document["fetch"] = nullptr;
  if (record.fetch) {
    document["fetch"] = {{"at", record.fetch->at},
                         {"ok", record.fetch->ok},
                         {"body", record.fetch->body},
                         {"failure", record.fetch->failure}};
  }
  document["handed"] = nullptr;
  if (record.handed) document["handed"] = *record.handed;
  ordered_json outcomes = ordered_json::array();
  for (const UpdateOutcome& o : record.outcomes) {
    outcomes.push_back(ordered_json{{"version", o.key.version},
                                    {"url", o.key.url},
                                    {"sha256", o.key.sha256},
                                    {"signature", o.key.signature},
                                    {"kind", kind_name(o.kind)},
                                    {"at", o.at},
                                    {"line", o.line},
                                    {"line_is_error", o.line_is_error},
                                    {"shown", o.shown},
                                    {"failures", o.failures},
                                    {"interrupted", o.interrupted}});
  }
  document["outcomes"] = std::move(outcomes);
  // Every text is UTF-8 by now; replacing is only the dump's way not to throw.
  return document.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Cuts `text` to at most `length` bytes, at the start of a character.
void cut(std::string& text, std::size_t length) {
  if (text.size() <= length) return;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0U) == 0x80U) --length;
  text.resize(length);
}

// Cuts all of `texts` to the same length, halved each time, until `fits`
// (or all are empty). Returns the text that fits, or "".
template <class Texts>
std::string cut_until_fits(UpdateRecord& record, Texts texts) {
  std::size_t longest = 0;
  for (const std::string* text : texts(record)) longest = std::max(longest, text->size());
  while (longest > 0) {
    longest /= 2;
    for (std::string* text : texts(record)) cut(*text, longest);
    if (std::string text = dump(record); text.size() <= RECORD_SIZE_LIMIT) return text;
  }
  return {};
}

}  // namespace

const UpdateOutcome* UpdateRecord::find(const AnnouncementKey& key) const {
  const auto found = std::find_if(outcomes.begin(), outcomes.end(),
                                  [&](const UpdateOutcome& o) { return o.key == key; });
  return found == outcomes.end() ? nullptr : &*found;
}

UpdateOutcome* UpdateRecord::find(const AnnouncementKey& key) {
  return const_cast<UpdateOutcome*>(std::as_const(*this).find(key));
}

UpdateOutcome& UpdateRecord::upsert(const AnnouncementKey& key) {
  if (UpdateOutcome* found = find(key)) return *found;
  UpdateOutcome added;
  added.key = key;
  outcomes.push_back(std::move(added));
  if (outcomes.size() > RECORD_OUTCOME_LIMIT) {
    outcomes.erase(outcomes.begin(), outcomes.end() - RECORD_OUTCOME_LIMIT);
  }
  return outcomes.back();
}

Result<UpdateRecord> parse_update_record(std::string_view text) {
  if (text.size() > RECORD_SIZE_LIMIT) {
    return std::unexpected(record_error(fmt::format("exceeds {} bytes", RECORD_SIZE_LIMIT)));
  }
  DuplicateWatch watch;
  json document;
  try {
    document = json::parse(text.begin(), text.end(),
                           [&watch](int, json::parse_event_t event, json& parsed) {
                             return watch.on_event(event, parsed);
                           });
  } catch (const json::exception&) {
    return std::unexpected(record_error("is not valid JSON"));
  }
  if (!watch.duplicate().empty()) {
    return std::unexpected(
        record_error(fmt::format("member '{}' occurs more than once", watch.duplicate())));
  }
  const auto format = document.is_object() ? document.find("format") : document.end();
  if (format == document.end() || !format->is_number_unsigned() ||
      format->get<std::uint64_t>() != FORMAT) {
    return std::unexpected(record_error(fmt::format("is not of format {}", FORMAT)));
  }
  std::optional<Error> error;
  UpdateRecord record = read_record(document, error);
  if (error) return std::unexpected(std::move(*error));
  return record;
}

std::string serialize_update_record(const UpdateRecord& record) {
  UpdateRecord out = writable(record);
  std::string text = dump(out);
  if (text.size() <= RECORD_SIZE_LIMIT) return text;
  if (out.fetch && out.fetch->ok && !out.fetch->body.empty()) {
    out.fetch->ok = false;
    out.fetch->body.clear();
    if (text = dump(out); text.size() <= RECORD_SIZE_LIMIT) return text;
  }
  if (out.handed) {
    out.handed.reset();
    if (text = dump(out); text.size() <= RECORD_SIZE_LIMIT) return text;
  }
  const auto lines = [](UpdateRecord& r) {
    std::vector<std::string*> texts;
    if (r.fetch) texts.push_back(&r.fetch->failure);
    for (UpdateOutcome& o : r.outcomes) texts.push_back(&o.line);
    return texts;
  };
  if (text = cut_until_fits(out, lines); !text.empty()) return text;
  while (!out.outcomes.empty()) {
    out.outcomes.erase(out.outcomes.begin());
    if (text = dump(out); text.size() <= RECORD_SIZE_LIMIT) return text;
  }
  const auto pair = [](UpdateRecord& r) {
    return std::vector<std::string*>{&r.executable, &r.feed_url};
  };
  return cut_until_fits(out, pair);
}

std::string record_file_name(std::string_view executable, std::string_view feed_url) {
  std::string pair(executable);
  pair.push_back('\0');
  pair.append(feed_url);
  return fmt::format("record-{}.json", digest::sha256_hex(pair).substr(0, 16));
}

std::string lock_file_name(std::string_view executable) {
  return fmt::format("lock-{}", digest::sha256_hex(executable).substr(0, 16));
}

bool is_record_file_name(std::string_view name) {
  constexpr std::string_view PREFIX = "record-";
  constexpr std::string_view SUFFIX = ".json";
  if (name.size() != PREFIX.size() + 16 + SUFFIX.size() || !name.starts_with(PREFIX) ||
      !name.ends_with(SUFFIX)) {
    return false;
  }
  const std::string_view digits = name.substr(PREFIX.size(), 16);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace self_update
