// The rules for response heads and redirects that both HTTP clients apply.
// The input is a stream of header lines, a NUL byte, then a Location value.
//
// Header lines: fed to HeadLineReader one by one (each up to and including
// its '\n'), the status of a block read from its status line by a plain
// model. Properties: Location is seen exactly when the current block has a
// "location:" line after its status line, and its value is that of the
// first such line without the line ending and the spaces and tabs around
// it; at most one head is decided final or a redirect, and nothing is read
// after it.
//
// Location: resolved against a few fetched URLs. Properties: the result has
// no fragment; an absolute location is kept as written, a network-path one
// gets the base's scheme; a relative one stays on the base's origin, with no
// dot segment left in its path; check_redirect follows only what parse_url
// accepts, returning its parts, and only from HTTPS to HTTPS, or from plain
// HTTP on a loopback host to HTTPS or plain HTTP on a loopback host, with the
// message of the rule broken otherwise; an accepted result resolves to
// itself against any base, and its url_text parses to the same parts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/redirects.hpp"
#include "transport/response_head.hpp"
#include "transport/url.hpp"

namespace {

namespace detail = self_update::detail;

bool ascii_iequal_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "HTTP/<anything> <three digits>", or 0.
long model_status(std::string_view line) {
  if (!line.starts_with("HTTP/")) return 0;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

// The value of a "location:" line: after the colon, without the line ending
// and the spaces and tabs around it.
std::string model_value(std::string_view line) {
  std::string_view value = line.substr(9);
  if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(value);
}

void check_head_lines(std::string_view stream) {
  detail::HeadLineReader reader;
  bool model_location = false;
  std::string model_location_value;
  long status = 0;
  int decisions = 0;
  while (!stream.empty()) {
    const std::size_t end = stream.find('\n');
    const std::string_view line =
        end == std::string_view::npos ? stream : stream.substr(0, end + 1);
    stream.remove_prefix(line.size());
    const auto step = reader.line(line);
    if (decisions > 0) {
      if (step != detail::HeadLineReader::Step::ignored) __builtin_trap();
      continue;
    }
    if (line == "\n" || line == "\r\n") {
      if (step != detail::HeadLineReader::Step::end_of_block) __builtin_trap();
      if (reader.location_seen() != model_location) __builtin_trap();
      const auto kind = detail::classify_head(status, model_location);
      if ((kind == detail::HeadKind::interim) != (status >= 100 && status < 200)) __builtin_trap();
      reader.decide(kind);
      if (kind != detail::HeadKind::interim) ++decisions;
      if (reader.decided() != (decisions > 0)) __builtin_trap();
      model_location = false;
      status = 0;
      continue;
    }
    if (step != detail::HeadLineReader::Step::more) __builtin_trap();
    if (line.starts_with("HTTP/")) {
      model_location = false;
      status = model_status(line);
    } else if (ascii_iequal_prefix(line, "location:") && !model_location) {
      model_location = true;
      model_location_value = model_value(line);
    }
    if (reader.location_seen() != model_location) __builtin_trap();
    if (model_location && reader.location() != model_location_value) __builtin_trap();
  }
}

bool has_dot_segment(std::string_view path) {
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t next = path.find('/', at + 1);
    const std::string_view segment = path.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    if (segment == "." || segment == "..") return true;
    if (next == std::string_view::npos) break;
    at = next;
  }
  return false;
}

bool has_scheme_model(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = reference[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(alpha || (i > 0 && other))) return false;
  }
  return true;
}

void check_location(std::string_view location) {
  static const char* const BASES[] = {
      "https://updates.example/releases/v2/app.bin?channel=stable",
      "http://127.0.0.1:8080/feed/",
      "http://localhost/",
      "https://[::1]:8443/",
      "http://mirror.example/feed",
  };
  const std::string_view without_fragment = location.substr(0, location.find('#'));
  for (const char* base_text : BASES) {
    const auto base = detail::parse_url(base_text);
    if (!base) __builtin_trap();
    const std::string resolved = detail::resolve_location(*base, location);
    if (resolved.find('#') != std::string::npos) __builtin_trap();

    std::string origin = base->scheme + "://" + base->host;
    if (base->port) origin += ":" + std::to_string(*base->port);
    const bool absolute = has_scheme_model(without_fragment);
    const bool network_path = !absolute && without_fragment.starts_with("//");
    if (absolute && resolved != without_fragment) __builtin_trap();
    if (network_path && resolved != base->scheme + ":" + std::string(without_fragment)) {
      __builtin_trap();
    }
    const auto parts = detail::parse_url(resolved);
    if (!absolute && !network_path) {
      if (!resolved.starts_with(origin + "/")) __builtin_trap();
      const std::string_view rest = std::string_view(resolved).substr(origin.size());
      if (has_dot_segment(rest.substr(0, rest.find('?')))) __builtin_trap();
      if (parts && (parts->scheme != base->scheme || parts->host != base->host ||
                    parts->port != base->port)) {
        __builtin_trap();
      }
    }

    const bool from_https = base->scheme == "https";
    const bool from_loopback = !from_https && detail::is_loopback_host(base->host);
    const auto followed = detail::check_redirect(*base, resolved);
    if (parts) {
      // The parts a client fetches are those the parser saw.
      const auto again = detail::parse_url(detail::url_text(*parts));
      if (!again || again->scheme != parts->scheme || again->host != parts->host ||
          again->port != parts->port || again->target != parts->target) {
        __builtin_trap();
      }
    }
    const bool to_https = parts && parts->scheme == "https";
    const bool allowed =
        parts &&
        (from_https ? to_https
                    : from_loopback && (to_https || detail::is_loopback_host(parts->host)));
    if (followed.has_value() != allowed) __builtin_trap();
    if (followed) {
      if (followed->scheme != parts->scheme || followed->host != parts->host ||
          followed->port != parts->port || followed->target != parts->target) {
        __builtin_trap();
      }
      for (const char* other_text : BASES) {
        const auto other = detail::parse_url(other_text);
        if (detail::resolve_location(*other, resolved) != resolved) __builtin_trap();
      }
    } else {
      const std::string& message = followed.error().message();
      std::string expected = "Cannot follow redirect";
      if (parts) {
        expected = from_https ? "Redirect from HTTPS to plain HTTP refused: "
                   : !from_loopback
                       ? "Redirect from plain HTTP on a host other than 127.0.0.1 or localhost "
                         "refused: "
                       : "Redirect to plain HTTP on a host other than 127.0.0.1 or localhost "
                         "refused: ";
        expected += resolved;
      }
      if (message != expected) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  check_head_lines(input.substr(0, nul));
  if (nul != std::string_view::npos) check_location(input.substr(nul + 1));
  return 0;
}
