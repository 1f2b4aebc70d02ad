#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "self_update/error.hpp"

namespace self_update::detail {

// The hosts that may be reached over plain HTTP, written exactly so.
inline constexpr std::string_view LOOPBACK_HOSTS[] = {"127.0.0.1", "localhost"};

// The parts of an absolute http or https URL that the transport policy and
// the redirect checks look at.
struct UrlParts {
  std::string scheme;                 // "http" or "https", lower case
  std::string host;                   // as written, in its case (an IPv6 literal in brackets)
  std::optional<std::uint16_t> port;  // when the URL names one
  std::string target;                 // path and query as written ("/" when empty), no fragment
};

// Parses `url` strictly, with no library underneath, refusing what it does
// not understand rather than guessing. Thread-safe.
//
// Accepted: a scheme "http" or "https" in any case, then "//", then the
// authority, which ends at the first '/', '?' or '#':
// - an optional user part before an '@' (unreserved characters, sub-delims,
//   ':' and percent-encodings); a second '@' is refused, because readers that
//   split at the first '@' and readers that split at the last one would see
//   different hosts;
// - the host: a name of labels made of letters, digits, '-' and '_',
//   separated by single dots, with at most one trailing dot; or an IPv4
//   address in dotted decimal (four numbers 0 to 255, no leading zeros);
//   or an IPv6 address in brackets, in its shortest lower-case form (RFC
//   5952), without a zone. A name whose last label is a number (decimal, or
//   hexadecimal after "0x") must be such an IPv4 address, since other
//   readers take "127.1" or "0x7f.1" for addresses; percent-encodings in the
//   host are refused;
// - an optional ':' and port: decimal digits with a value up to 65535 (an
//   empty port names none).
// Then the path and query (printable characters, '%' only before two hex
// digits) and an optional fragment, which is dropped.
// The whole URL must consist of printable ASCII characters other than the
// space and the backslash.
//
// Errors, one per rule broken: "URL contains a space, control character,
// backslash or non-ASCII byte", "URL is not http or https", "URL lacks \"//\"
// after its scheme", "URL has more than one '@' before its host", "URL has a
// bad user name or password", "URL has a bad percent-encoding", "URL has no
// host", "URL has a bad host name", "URL has a numeric host that is not a
// dotted-decimal IPv4 address", "URL has a bad IPv6 address", "URL has an
// IPv6 address not in its shortest lower-case form", "URL has a bad port".
[[nodiscard]] Result<UrlParts> parse_url(std::string_view url);

// The IP address in `bytes` (4 bytes IPv4, 16 bytes IPv6) as parse_url
// requires it written: dotted decimal, or RFC 5952 text without brackets
// (lower-case hex, the first longest run of two or more zero groups as "::",
// an IPv4-mapped address ending in dotted decimal); empty for other sizes.
std::string address_text(std::span<const std::uint8_t> bytes);

// True for the hosts in LOOPBACK_HOSTS (exact text: "LOCALHOST" is not one).
bool is_loopback_host(std::string_view host);

// The URL `parts` name, without a user part: "<scheme>://<host>[:<port>]<target>".
// parse_url gives back the same parts for it. This is the text a client
// hands to its library, so that the library fetches what the parser saw.
std::string url_text(const UrlParts& parts);

}  // namespace self_update::detail
