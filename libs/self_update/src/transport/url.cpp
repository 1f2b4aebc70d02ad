/*
 * Reads a URL by hand into the parts the transport code acts on, and writes addresses and URLs
 * back as text. parse_url checks the characters of the whole URL, then cuts it from left to right
 * into scheme, authority and target and hands each piece to a small checker; the first broken rule
 * ends the parse with its Error. IPv6 literals are checked by a round trip: parse_ipv6 reads the
 * groups, ipv6_text writes them back, and the two texts must match. address_text uses the same
 * writer, so its text agrees with what parse_url accepts. The pieces are views into the caller's
 * text; only the returned parts own copies.
 */
#include "transport/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "self_update/http_client.hpp"

namespace self_update {
namespace detail {
namespace {

std::unexpected<Error> refuse(const char* message) { return std::unexpected(Error(message)); }

// Plain range comparisons do not depend on the locale, and a negative char simply matches nothing.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for empty text, so callers that need at least one character test for that themselves.
bool all_of(std::string_view text, bool (*accept)(char)) {
  return std::all_of(text.begin(), text.end(), accept);
}

// Every '%' starts a percent-encoding of two hex digits.
bool percent_encodings_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both digits must lie inside the text: "%4" at the end is refused.
    if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// A '%' passes here only as a character; percent_encodings_valid checks the digits after it.
bool is_user_char(char c) {
  return is_alpha(c) || is_digit(c) ||
         std::string_view("-._~!$&'()*+,;=:%").find(c) != std::string_view::npos;
}

bool is_label_char(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '_'; }

// A label that some readers take for a number: decimal digits, or "0x"
// followed by hex digits (none at all counts too).
bool is_numeric_label(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    return all_of(label.substr(2), is_hex_digit);
  }
  return !label.empty() && all_of(label, is_digit);
}

// A decimal number 0 to 255 without leading zeros.
std::optional<std::uint8_t> parse_octet(std::string_view text) {
  // At most three digits keep the value at 999 or below, so the sum cannot overflow before the
  // range test.
  if (text.empty() || text.size() > 3 || !all_of(text, is_digit)) return std::nullopt;
  // Some readers take a leading zero for octal, so "010" could mean 8 or 10.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Four octets in dotted decimal.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == octets.size();
    // A dot must follow each of the first three octets and none the fourth: "1.2.3" fails at the
    // third, "1.2.3.4.5" at the fourth.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto octet = parse_octet(text.substr(0, dot));
    if (!octet) return std::nullopt;
    octets[i] = *octet;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return octets;
}

// Appends the 16-bit groups of `text` (hex groups separated by ':', the last
// one possibly a dotted-decimal IPv4 address worth two groups) to `words`.
bool parse_ipv6_groups(std::string_view text, bool ipv4_may_end,
                       std::vector<std::uint16_t>& words) {
  // Nothing on one side of "::" is valid. An address that is empty as a whole still fails, on the
  // count of eight in parse_ipv6.
  if (text.empty()) return true;
  for (;;) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && ipv4_may_end && group.find('.') != group.npos) {
      const auto octets = parse_ipv4(group);
      if (!octets) return false;
      words.push_back(static_cast<std::uint16_t>((*octets)[0] << 8 | (*octets)[1]));
      words.push_back(static_cast<std::uint16_t>((*octets)[2] << 8 | (*octets)[3]));
      return true;
    }
    // The empty-group test also refuses a lone colon at either end, ":::" and a second "::". Four
    // hex digits are the most that fit in 16 bits.
    if (group.empty() || group.size() > 4 || !all_of(group, is_hex_digit)) return false;
    unsigned value = 0;
    for (const char c : group) {
      value = value * 16 +
              static_cast<unsigned>(is_digit(c) ? c - '0' : base::to_lower_ascii(c) - 'a' + 10);
    }
    words.push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    text = text.substr(colon + 1);
  }
}

// The eight groups of an IPv6 address written without brackets and zone.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  if (gap == std::string_view::npos) {
    if (!parse_ipv6_groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    // At most seven written groups, so "::" stands for at least one; the limit also keeps the
    // copies below inside the array.
    if (!parse_ipv6_groups(text.substr(0, gap), false, head) ||
        !parse_ipv6_groups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 7) {
      return std::nullopt;
    }
  }
  std::array<std::uint16_t, 8> words{};
  std::copy(head.begin(), head.end(), words.begin());
  // The tail is aligned to the end and the gap stays zero: "fe80::1" sets word 0 to 0xfe80 and
  // word 7 to 1.
  std::copy(tail.begin(), tail.end(), words.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return words;
}

// RFC 5952 text: lower-case hex without leading zeros, the first longest run
// of two or more zero groups as "::", IPv4-mapped addresses with the IPv4
// address in dotted decimal.
std::string ipv6_text(const std::array<std::uint16_t, 8>& words) {
  if (std::all_of(words.begin(), words.begin() + 5, [](std::uint16_t w) { return w == 0; }) &&
      words[5] == 0xffff) {
    return fmt::format("::ffff:{}.{}.{}.{}", words[6] >> 8, words[6] & 0xff, words[7] >> 8,
                       words[7] & 0xff);
  }
  // The start value 8 means no run, since no index reaches it. A length of 1 to beat leaves a
  // single zero group written as "0", and the strict comparison keeps the first of equal runs.
  // 1:0:0:2:0:0:0:3 has runs of 2 and 3, giving "1:0:0:2::3".
  std::size_t best_start = words.size();
  std::size_t best_length = 1;
  for (std::size_t start = 0; start < words.size();) {
    std::size_t end = start;
    while (end < words.size() && words[end] == 0) ++end;
    if (end - start > best_length) {
      best_start = start;
      best_length = end - start;
    }
    start = end == start ? start + 1 : end;
  }
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == best_start) {
      text += "::";
      // Moves to the last group of the run; the loop's own increment then leaves it.
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && !text.ends_with(':')) text += ':';
    text += fmt::format("{:x}", words[i]);
  }
  return text;
}

// The caller must pass text that starts with '[' and ends with ']', since both are cut off unseen.
Status check_ipv6_literal(std::string_view literal) {
  const std::string_view inside = literal.substr(1, literal.size() - 2);
  const auto words = parse_ipv6(inside);
  if (!words) return refuse("URL has a bad IPv6 address");
  // "::0001" parses but is written back as "::1", so it is refused. One accepted spelling per
  // address lets hosts be compared as text.
  if (ipv6_text(*words) != inside) {
    return refuse("URL has an IPv6 address not in its shortest lower-case form");
  }
  return {};
}

[[nodiscard]] Status check_host_name(std::string_view host) {
  std::string_view labels = host;
  // Only one dot is removed: "a.." still has an empty label and is refused.
  if (labels.size() > 1 && labels.back() == '.') labels.remove_suffix(1);
  std::string_view last;
  for (std::string_view rest = labels;;) {
    const std::size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    if (last.empty() || !all_of(last, is_label_char)) return refuse("URL has a bad host name");
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  // The test takes the host with its trailing dot, so "127.0.0.1." is refused. "1.2.3.com" passes,
  // as only the last label decides.
  if (is_numeric_label(last) && !parse_ipv4(host)) {
    return refuse("URL has a numeric host that is not a dotted-decimal IPv4 address");
  }
  return {};
}

// An empty optional is a success that means no port, as in "host:"; it is distinct from an error.
[[nodiscard]] Result<std::optional<std::uint16_t>> parse_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  if (!all_of(digits, is_digit)) return refuse("URL has a bad port");
  std::uint32_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so a long run of digits cannot overflow. Leading zeros are
    // accepted: "0080" gives 80.
    if (value > 65535) return refuse("URL has a bad port");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<UrlParts> parse_url(std::string_view url) {
  for (const char c : url) {
    // Where char is signed, bytes from 0x80 up are negative and caught by the first comparison;
    // where it is unsigned, by the second.
    if (c <= ' ' || c > '~' || c == '\\') {
      return refuse("URL contains a space, control character, backslash or non-ASCII byte");
    }
  }
  UrlParts parts;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return refuse("URL is not http or https");
  for (const char c : url.substr(0, colon)) parts.scheme += base::to_lower_ascii(c);
  if (parts.scheme != "http" && parts.scheme != "https") return refuse("URL is not http or https");
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return refuse("URL lacks \"//\" after its scheme");
  rest.remove_prefix(2);

  // Without a delimiter the search gives npos, which would make the second substr throw; the
  // minimum turns it into the end. Cutting here first also keeps an '@' in the path from being
  // taken for the end of a user part.
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = rest.substr(authority_end);
  // The fragment goes before the percent-encoding check, so its contents are not held to that
  // rule.
  target = target.substr(0, target.find('#'));

  // The user part is checked and then dropped; the returned parts do not carry it.
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    if (authority.find('@', at + 1) != std::string_view::npos) {
      return refuse("URL has more than one '@' before its host");
    }
    const std::string_view user = authority.substr(0, at);
    if (!all_of(user, is_user_char)) return refuse("URL has a bad user name or password");
    if (!percent_encodings_valid(user)) return refuse("URL has a bad percent-encoding");
    authority.remove_prefix(at + 1);
  }

  std::string_view host;
  std::string_view after_host;
  // Brackets come first because the colons inside them must not be taken for the start of a port.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse("URL has a bad IPv6 address");
    host = authority.substr(0, close + 1);
    after_host = authority.substr(close + 1);
    if (Status ok = check_ipv6_literal(host); !ok) return std::unexpected(std::move(ok.error()));
  } else {
    host = authority.substr(0, authority.find(':'));
    after_host = authority.substr(host.size());
    if (host.empty()) return refuse("URL has no host");
    if (Status ok = check_host_name(host); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (!after_host.empty()) {
    // Matters after a bracketed address, as in "[::1]x"; a plain host was cut at its colon
    // already.
    if (after_host.front() != ':') return refuse("URL has a bad port");
    auto port = parse_port(after_host.substr(1));
    if (!port) return std::unexpected(std::move(port.error()));
    parts.port = *port;
  }

  if (!percent_encodings_valid(target)) return refuse("URL has a bad percent-encoding");
  parts.host = std::string(host);
  // A query without a path gets its slash: "?q=1" becomes "/?q=1".
  parts.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return parts;
}

// Neither case nor a trailing dot is evened out, so "localhost." does not match.
bool is_loopback_host(std::string_view host) {
  return std::ranges::find(LOOPBACK_HOSTS, host) != std::end(LOOPBACK_HOSTS);
}

// The host keeps its brackets, which separate an IPv6 address from the port. A port is written
// whenever the URL named one, even the scheme's default.
std::string url_text(const UrlParts& parts) {
  std::string text = parts.scheme + "://" + parts.host;
  if (parts.port) text += fmt::format(":{}", *parts.port);
  return text + parts.target;
}

}  // namespace detail

// The whole URL must parse, not just its host; errors pass through unchanged.
Result<std::string> host_of(std::string_view url) {
  Result<detail::UrlParts> parts = detail::parse_url(url);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return std::move(parts->host);
}

namespace detail {

std::string address_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 4) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  if (bytes.size() != 16) return {};
  std::array<std::uint16_t, 8> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first byte of each pair is the high one: 0xfe, 0x80 gives 0xfe80.
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  return ipv6_text(words);
}

}  // namespace detail

}  // namespace self_update
