#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "self_update/error.hpp"

namespace self_update {

// The head of the final response of a request (after any redirects).
struct ResponseHead {
  long status = 0;                              // three-digit HTTP status code
  std::optional<std::uint64_t> content_length;  // declared body length, if the server sent one
  // The Content-Encoding the server declared, if it sent one: the value
  // without the white space around it, several fields joined by ", " in
  // their order. The body is handed on as it arrived, never decoded.
  std::optional<std::string> content_encoding{};
};

// Receives one response. `on_head` is called exactly once, before any body
// piece, when a final response arrives (never for interim 1xx responses or
// redirects that are followed), and not at all when none does;
// `on_body` then once per piece of body data as it arrives (pieces carry data
// only, after transfer decoding; they are never empty). Returning an error
// from either stops the transfer at once, and `HttpClient::get` returns that
// same error. Called on the thread that called `get`.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  [[nodiscard]] virtual Status on_head(const ResponseHead& head) = 0;
  [[nodiscard]] virtual Status on_body(std::span<const std::uint8_t> piece) = 0;
};

// Settings fixed when a client is created.
struct HttpClientOptions {
  // Total time for one request, from sending it (through every redirect) to
  // the end of the response body. Zero means no limit.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // Redirects followed in a row; one more fails the request. Whatever the
  // limit, a redirect is followed from HTTPS only to HTTPS, and plain HTTP
  // only between the loopback hosts 127.0.0.1 and localhost (from them also
  // to HTTPS); any other fails the request before its host is looked up.
  int max_redirects = 10;
  // Test seam: PEM text of the only certificate authorities to trust instead
  // of the built-in root certificates. Never taken from the environment.
  std::optional<std::string> ca_pem_override;
};

// Per-request settings.
struct RequestOptions {
  // Replaces the client's total timeout for this request when not zero.
  std::chrono::milliseconds timeout{0};
};

// An HTTP(S) client: GET only, no request body, one header of the program's
// own, the same on every request: "User-Agent: brenquil-pipeline/<version>
// (<platform>)", <version> being CURRENT_VERSION and <platform> the system
// and machine the program was built for ("linux-x86_64", "windows-x86_64").
// No content encoding is asked for (no Accept-Encoding) and none is decoded;
// server certificates are always verified. `get` and `cancel` may be called
// from any number of threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // GETs `url` (read by the transport's own strict URL parser: one it
  // refuses fails before anything is sent, and a user name or password in it
  // is not sent) and hands the final response to `handler`. Returns success
  // when the whole body was received (whatever the status code). Otherwise
  // returns the handler's error unchanged if the handler stopped the
  // transfer, or a transport error whose message is the transport's own
  // text (bad URL, resolve/connect/TLS failure, too many or refused
  // redirects, timeout, connection lost, cancelled), any detail of the
  // library's in its cause, and whose kind tells the stage. Every client
  // names the end of the total time "Timeout was reached" and a cancellation
  // "Transfer cancelled". Kinds: ErrorKind::no_response when no head was
  // delivered, ErrorKind::broken_response when the body broke off. Handlers
  // use other kinds for their own errors.
  [[nodiscard]] virtual Status get(std::string_view url, ResponseHandler& handler,
                                   const RequestOptions& options) = 0;
  [[nodiscard]] Status get(std::string_view url, ResponseHandler& handler) {
    return get(url, handler, RequestOptions{});
  }

  // Makes every transfer in progress end promptly (within milliseconds) with
  // an error, and every later `get` fail at once. Cannot be undone.
  virtual void cancel() = 0;
};

// Creates the platform's client: on POSIX systems libcurl, loaded at the
// first call (nothing of it is loaded before; fails when the library cannot
// be loaded or is older than 7.85, and it then stays loaded for the rest of
// the process); on Windows the system's WinHTTP.
[[nodiscard]] Result<std::shared_ptr<HttpClient>> make_http_client(
    const HttpClientOptions& options);

// The host part of `url`, an absolute http or https URL, in the case written
// (an IPv6 address in brackets), e.g. "evil.example" for
// "http://localhost:1@evil.example/". Uses the parser the clients check
// redirects with, which is strict: it refuses what other readers might take
// for another host (a backslash, a percent-encoded or non-ASCII host, a
// second '@', a numeric host other than a dotted-decimal IPv4 address, ...).
// Loads no library; fails when the URL does not parse. Thread-safe.
[[nodiscard]] Result<std::string> host_of(std::string_view url);

// The transport policy for update locations (the feed's and every download
// URL): "https://" (byte for byte), or "http://" directly followed by the
// host 127.0.0.1 or localhost, written exactly so and ending there (end, ':',
// '/', '?' or '#'), which must also be the host that host_of finds. Loads no
// library. Thread-safe.
bool download_url_allowed(std::string_view url);

// "<code> <standard reason phrase>", e.g. "404 Not Found", or
// "<code> <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long status);

}  // namespace self_update
