/*
 * Reads response heads line by line and turns a Location value into an absolute URL. The reader
 * gathers fields until a blank line, when its caller classifies the block and passes the verdict
 * back through decide(); that call either clears the fields for the next block or freezes them.
 * Resolution works on text alone, trying the forms of a reference from the most complete to the
 * least.
 */
#include "transport/response_head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "base/ascii.hpp"

namespace self_update::detail {

HeadKind classify_head(long status, bool has_location) {
  if (status >= 100 && status < 200) return HeadKind::interim;
  if (status >= 300 && status < 400 && has_location) return HeadKind::redirect;
  return HeadKind::final;
}

namespace {

// A field's value: what follows the name and colon, without the line ending
// and the white space around it.
std::string_view field_value(std::string_view line, std::size_t name_length) {
  // The caller has matched the name and its colon, so the line is long enough for this cut.
  // "Location: /a \r\n" with a name length of 8 leaves " /a \r\n", and then "/a".
  std::string_view value = line.substr(name_length + 1);
  if (value.ends_with('\n')) value.remove_suffix(1);
  if (value.ends_with('\r')) value.remove_suffix(1);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

}  // namespace

HeadLineReader::Step HeadLineReader::line(std::string_view line) {
  if (decided_) return Step::ignored;
  if (line == "\r\n" || line == "\n") return Step::end_of_block;
  constexpr std::string_view LOCATION = "location";
  constexpr std::string_view CONTENT_ENCODING = "content-encoding";
  // A status line opens a new block, so nothing gathered from an earlier one carries over.
  if (line.starts_with("HTTP/")) {
    location_.reset();
    content_encoding_.reset();
  } else if (base::starts_with_ignoring_ascii_case(line, "location:") && !location_) {
    location_ = std::string(field_value(line, LOCATION.size()));
  } else if (base::starts_with_ignoring_ascii_case(line, "content-encoding:")) {
    const std::string_view value = field_value(line, CONTENT_ENCODING.size());
    if (content_encoding_) {
      *content_encoding_ += ", ";
      *content_encoding_ += value;
    } else {
      content_encoding_ = std::string(value);
    }
  }
  return Step::more;
}

const std::string& HeadLineReader::location() const {
  // Static, so the returned reference stays valid when the block has no Location.
  static const std::string none;
  return location_ ? *location_ : none;
}

void HeadLineReader::decide(HeadKind kind) {
  // Cleared here as well as at the next status line, so that location_seen() does not report an
  // interim block's field in between.
  if (kind == HeadKind::interim) {
    location_.reset();
    content_encoding_.reset();
  }
  decided_ = kind != HeadKind::interim;
}

namespace {

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view path) {
  // Moves segments from the front of the path to the output, where ".." takes the last one back.
  // "/a/b/../c" builds "/a/b", falls back to "/a" and ends as "/a/c".
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("/./")) {
      // Two of the three characters go; the slash left over starts the next segment.
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const std::size_t slash = out.rfind('/');
      // With no segment left to take back the output stays empty, so "/../x" gives "/x".
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      // The search starts at 1 to pass over the segment's own leading slash.
      const std::size_t next = path.find('/', 1);
      const std::size_t length = next == std::string_view::npos ? path.size() : next;
      out.append(path.substr(0, length));
      path.remove_prefix(length);
    }
  }
  return out;
}

bool has_scheme(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  const char first = reference.front();
  // A colon further along does not make a scheme: "/a:b" fails on its first character, "a/b:c" on
  // the slash before the colon.
  return ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) &&
         std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon),
                     scheme_char);
}

}  // namespace

std::string resolve_location(const UrlParts& base, std::string_view location) {
  // Cut first, so that a ':' or '?' inside the fragment cannot sway the tests below.
  location = location.substr(0, location.find('#'));
  if (has_scheme(location)) return std::string(location);
  // Must precede the test for a single slash, which would take "//host/x" for a path on the base
  // host.
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  std::string origin = base.scheme + "://" + base.host;
  if (base.port) origin += fmt::format(":{}", *base.port);
  const std::string_view base_target = base.target;
  const std::string_view base_path = base_target.substr(0, base_target.find('?'));
  if (location.empty()) return origin + std::string(base_target);
  if (location.starts_with('?')) return origin + std::string(base_path) + std::string(location);
  // The query is set aside before the merge, so dot segments inside it stay as sent.
  const std::size_t query = location.find('?');
  const std::string_view path = location.substr(0, query);
  const std::string_view rest = query == std::string_view::npos ? "" : location.substr(query);
  std::string merged;
  if (path.starts_with('/')) {
    merged = std::string(path);
  } else {
    // Base path "/a/b" and reference "c": the last slash is at 2, "/a/" is kept and the result is
    // "/a/c".
    merged = std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(path);
  }
  return origin + remove_dot_segments(merged) + std::string(rest);
}

}  // namespace self_update::detail
