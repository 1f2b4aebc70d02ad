/*
 * Sorts response header blocks into interim, redirect and final, and turns a redirect's Location
 * into an absolute URL that can be checked before it is followed. Header lines go one by one
 * through HeadLineReader; at end_of_block the caller classifies the block and hands the result to
 * decide. The Location flag must be read before decide, which clears it.
 */
#include "response_head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/ascii.hpp"

namespace self_update::detail {

// A 3xx without a Location, such as 304, gives no next URL and so counts as final.
HeadKind classify_head(long status, bool has_location) {
  if (status >= 100 && status < 200) return HeadKind::interim;
  if (status >= 300 && status < 400 && has_location) return HeadKind::redirect;
  return HeadKind::final;
}

HeadLineReader::Step HeadLineReader::line(std::string_view line) {
  if (decided_) return Step::ignored;
  if (line == "\r\n" || line == "\n") return Step::end_of_block;
  if (line.starts_with("HTTP/")) {
    // A status line opens a new block: a Location seen in an earlier one must not turn this
    // response into a redirect.
    location_seen_ = false;
  } else if (base::starts_with_ignoring_ascii_case(line, "location:")) {
    location_seen_ = true;
  }
  return Step::more;
}

// After an interim head the reader stays open for the next block; any other kind makes it ignore
// all further lines, trailers included.
void HeadLineReader::decide(HeadKind kind) {
  location_seen_ = false;
  decided_ = kind != HeadKind::interim;
}

namespace {

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view path) {
  // "/a/b/../c" moves "/a" and "/b" to out, then "/.." drops "/b", giving "/a/c".
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      // The slash after ".." stays to start the next segment; a trailing "/.." becomes "/". With
      // out already empty, surplus ".." segments remove nothing.
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      // Searching from 1 keeps the leading slash with its segment and takes at least one
      // character, so the loop ends.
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
  // A colon after a slash or question mark, as in "a/b:c", marks no scheme.
  return ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) &&
         std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon),
                     scheme_char);
}

}  // namespace

std::string resolve_location(const UrlParts& base, std::string_view location) {
  location = location.substr(0, location.find('#'));
  if (has_scheme(location)) return std::string(location);
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  std::string origin = base.scheme + "://" + base.host;
  if (base.port) origin += fmt::format(":{}", *base.port);
  const std::string_view base_target = base.target;
  const std::string_view base_path = base_target.substr(0, base_target.find('?'));
  // An empty reference keeps the base's query; one starting with '?' replaces only that query.
  if (location.empty()) return origin + std::string(base_target);
  if (location.starts_with('?')) return origin + std::string(base_path) + std::string(location);
  const std::size_t query = location.find('?');
  const std::string_view path = location.substr(0, query);
  const std::string_view rest = query == std::string_view::npos ? "" : location.substr(query);
  std::string merged;
  if (path.starts_with('/')) {
    merged = std::string(path);
  } else {
    merged = std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(path);
  }
  return origin + remove_dot_segments(merged) + std::string(rest);
}

Status check_redirect(bool from_https, std::string_view to) {
  Result<UrlParts> target = parse_url(to);
  if (!target) return std::unexpected(Error("Cannot follow redirect", std::move(target.error())));
  // Only the step down from HTTPS is refused; a chain that began on HTTP may stay there.
  if (from_https && target->scheme == "http") {
    return std::unexpected(Error(fmt::format("Redirect from HTTPS to plain HTTP refused: {}", to)));
  }
  return {};
}

}  // namespace self_update::detail
