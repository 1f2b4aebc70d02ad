// The HTTP client on Windows: the system's WinHTTP, in asynchronous mode.
//
// Why asynchronous: closing a request handle is meant to end whatever
// operation is in progress on it, but not every WinHTTP ends it promptly
// (wine's lets a blocked receive run on until its socket gives up, minutes
// later, synchronous or not). Here every WinHTTP call only starts an
// operation, and the thread in `get` waits for its completion (RequestState,
// winhttp_request.hpp), which `cancel()` and the request's deadline end as
// well. So cancellation and the total timeout never wait for WinHTTP to give
// an operation up.
//
// Trust: the built-in root certificates (root_certificates.hpp) only, or the
// test override in their place, never the system's store. The certificate of
// each connection a request uses is checked against our roots, for its
// validity and for the host's name (winhttp_server_trust.hpp): as soon as the
// connection is up, and again for the connection that delivered the
// response, before its status, headers or body are used. That check is the
// only verdict: WinHTTP is told to accept an unknown root, a lapsed
// certificate and another name, so that every refusal names its fault in our
// words (a WinHTTP that refuses one itself may say no more than that the
// handshake failed, as wine's does).
//
// Policies of our own on top of WinHTTP's: redirects are followed here, at
// most `max_redirects`, by the loop and rules all clients share
// (redirects.hpp); loopback hosts are reached through a session that has no
// proxy at all, and TLS 1.2 is the least a session takes
// (winhttp_session.hpp); no content decoding (WINHTTP_OPTION_DECOMPRESSION
// is never set, so no Accept-Encoding is sent either), no cookies, no
// automatic logon, and one header of our own: the User-Agent, WinHTTP's
// agent name of both sessions.

#include <windows.h>
// windows.h first: winhttp.h depends on it.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "self_update/http_client.hpp"
#include "transport/redirects.hpp"
#include "transport/response_head.hpp"
#include "transport/root_certificates.hpp"
#include "transport/url.hpp"
#include "transport/user_agent.hpp"
#include "transport/winhttp/winhttp_request.hpp"
#include "transport/winhttp/winhttp_server_trust.hpp"
#include "transport/winhttp/winhttp_session.hpp"

namespace self_update {
namespace {

using detail::Clock;
using detail::Deadline;
using detail::READ_PIECE_BYTES;
using detail::RequestState;
using detail::TIMED_OUT;
using detail::transfer_error;
using detail::windows_error;

// URL parts reach WinHTTP as UTF-16; the parser admits printable ASCII only.
std::wstring widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// UTF-16 from WinHTTP (a Location value) as UTF-8; whatever is not ASCII is
// then refused by the URL parser.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "?";
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The host as WinHTTP and the certificate name check take it: an IPv6
// literal without its brackets.
std::wstring connect_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return widen(host);
}

// A Content-Length value: decimal digits only, at most 19 of them.
std::optional<std::uint64_t> parse_length(std::wstring_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

// WinHTTP's own timeouts for a request with `deadline` (0: none): the time
// left plus a margin, so that they only back up the wait for the deadline,
// which ends the request first and with the same message whatever the stage.
int timeout_for_winhttp(const Deadline& deadline) {
  if (!deadline) return 0;
  constexpr long long MARGIN_MS = 1000;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left + MARGIN_MS, 1, INT_MAX));
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HttpClientOptions options, std::shared_ptr<const detail::ServerTrust> trust,
                detail::WinHttpSessions sessions)
      : options_(std::move(options)), trust_(std::move(trust)), sessions_(std::move(sessions)) {}

  [[nodiscard]] Status get(std::string_view url, ResponseHandler& handler,
                           const RequestOptions& options) override {
    const std::chrono::milliseconds timeout =
        options.timeout.count() != 0 ? options.timeout : options_.timeout;
    Deadline deadline;
    if (timeout.count() > 0) deadline = Clock::now() + timeout;
    return detail::get_following_redirects(
        url, options_.max_redirects, [&](const detail::UrlParts& hop, detail::HopOutcome& outcome) {
          return run_hop(hop, deadline, handler, outcome);
        });
  }

  void cancel() override {
    std::vector<std::shared_ptr<RequestState>> active;
    {
      const std::lock_guard lock(mutex_);
      cancelled_ = true;
      active = active_;
    }
    for (const auto& state : active) state->interrupt();
  }

 private:
  // Keeps a request known to `cancel` for the length of one exchange, and
  // closes its handle at the end.
  class Registration {
   public:
    Registration(WinHttpClient& client, std::shared_ptr<RequestState> state)
        : client_(client), state_(std::move(state)) {
      const std::lock_guard lock(client_.mutex_);
      if (client_.cancelled_) {
        state_->interrupt();
        return;
      }
      client_.active_.push_back(state_);
    }
    ~Registration() {
      state_->close();
      const std::lock_guard lock(client_.mutex_);
      std::erase(client_.active_, state_);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    WinHttpClient& client_;
    std::shared_ptr<RequestState> state_;
  };

  bool cancelled() {
    const std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // Request settings; false with the system's error when one is refused.
  bool configure(HINTERNET request, const detail::UrlParts& url, const Deadline& deadline) const {
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
      return false;
    }
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon)) {
      return false;
    }
    if (!sessions_.set_proxy(request, url.host)) return false;
    if (url.scheme == "https") {
      // Our own roots are not in the system's store, and our check of each
      // connection's chain as soon as it is up (RequestState::
      // check_before_sending) and again before anything of the response is
      // used (check_connection) is the one verdict: it checks the validity
      // period and the name (an IP address too, which not every WinHTTP
      // matches: wine's does not), and names the fault when it refuses.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
      if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
        return false;
      }
    }
    const int ms = timeout_for_winhttp(deadline);
    return WinHttpSetTimeouts(request, ms, ms, ms, ms) != FALSE;
  }

  // One exchange: sends the request and reads the response to its end.
  [[nodiscard]] Status run_hop(const detail::UrlParts& url, const Deadline& deadline,
                               ResponseHandler& handler, detail::HopOutcome& outcome) {
    if (cancelled()) return std::unexpected(Error(detail::TRANSFER_CANCELLED));
    if (deadline && Clock::now() >= *deadline) return std::unexpected(Error(TIMED_OUT));
    const bool https = url.scheme == "https";
    const std::wstring host = connect_host(url.host);
    HINTERNET session = sessions_.for_host(url.host);
    const INTERNET_PORT port =
        url.port.value_or(https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    const detail::InternetHandle connect(WinHttpConnect(session, host.c_str(), port, 0));
    if (!connect) return std::unexpected(transfer_error(GetLastError(), 0, false));
    const std::wstring target = widen(url.target);
    HINTERNET request =
        WinHttpOpenRequest(connect.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           (https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                               WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (request == nullptr) return std::unexpected(transfer_error(GetLastError(), 0, false));

    auto state = std::make_shared<RequestState>(
        request, https ? std::make_unique<detail::RequestTrust>(trust_, host) : nullptr);
    auto holder = std::make_unique<std::shared_ptr<RequestState>>(state);
    if (!state->attach(holder.get())) {
      const DWORD error = GetLastError();
      state->close();  // no context yet: nothing of ours is notified
      return std::unexpected(Error("Cannot set up the request", windows_error(error)));
    }
    holder.release();  // now the handle's, freed at its last notification
    const Registration registration(*this, state);

    DWORD error = 0;
    if (!state->with_handle([&](HINTERNET h) { return configure(h, url, deadline); }, error)) {
      if (state->interrupted()) return std::unexpected(Error(detail::TRANSFER_CANCELLED));
      return std::unexpected(Error("Cannot set up the request", windows_error(error)));
    }

    auto sent = state->run(
        [](HINTERNET h) {
          return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                    0, 0);
        },
        deadline, false);
    if (!sent) return std::unexpected(std::move(sent.error()));
    auto headers =
        state->run([](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr); }, deadline, false);
    if (!headers) return std::unexpected(std::move(headers.error()));
    // The response came over the connection the request is on now, which
    // need not be the one first checked: WinHTTP may have sent the request
    // again over a new one.
    if (Status trusted = state->check_connection(); !trusted) return trusted;

    ResponseHead head;
    std::optional<std::wstring> location;
    std::optional<std::wstring> length;
    std::optional<std::wstring> encoding;
    const bool queried = state->with_handle(
        [&](HINTERNET h) {
          DWORD status = 0;
          DWORD size = sizeof status;
          if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                   WINHTTP_NO_HEADER_INDEX)) {
            return FALSE;
          }
          head.status = static_cast<long>(status);
          location = query_text(h, WINHTTP_QUERY_LOCATION);
          length = query_text(h, WINHTTP_QUERY_CONTENT_LENGTH);
          encoding = query_every_text(h, WINHTTP_QUERY_CONTENT_ENCODING);
          return TRUE;
        },
        error);
    if (!queried) {
      if (state->interrupted()) return std::unexpected(Error(detail::TRANSFER_CANCELLED));
      return std::unexpected(transfer_error(error, 0, false));
    }
    if (detail::classify_head(head.status, location.has_value()) == detail::HeadKind::redirect) {
      outcome.location = narrow(*location);
      return {};
    }
    if (length) head.content_length = parse_length(*length);
    if (encoding) head.content_encoding = narrow(*encoding);

    outcome.head_delivered = true;
    if (Status accepted = handler.on_head(head); !accepted) {
      outcome.handler_stopped = true;
      return accepted;
    }

    std::uint64_t received = 0;
    for (;;) {
      auto available = state->run([](HINTERNET h) { return WinHttpQueryDataAvailable(h, nullptr); },
                                  deadline, true);
      if (!available) return std::unexpected(std::move(available.error()));
      if (available->bytes == 0) break;
      const DWORD want = std::min(available->bytes, READ_PIECE_BYTES);
      std::uint8_t* buffer = state->buffer();
      auto read = state->run([&](HINTERNET h) { return WinHttpReadData(h, buffer, want, nullptr); },
                             deadline, true);
      if (!read) return std::unexpected(std::move(read.error()));
      if (read->bytes == 0) break;
      received += read->bytes;
      Status taken = handler.on_body(std::span<const std::uint8_t>(buffer, read->bytes));
      if (!taken) {
        outcome.handler_stopped = true;
        return taken;
      }
    }
    if (head.content_length && received < *head.content_length) {
      return std::unexpected(Error("Connection lost while reading the body"));
    }
    return {};
  }

  // The value of a response header, if present: its first field's, or with
  // `index` the field at *index (which WinHTTP then moves on to the next).
  static std::optional<std::wstring> query_text(HINTERNET request, DWORD query,
                                                LPDWORD index = WINHTTP_NO_HEADER_INDEX) {
    DWORD size = 0;
    DWORD at = index != WINHTTP_NO_HEADER_INDEX ? *index : 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, index != WINHTTP_NO_HEADER_INDEX ? &at : WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD capacity = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &capacity,
                             index)) {
      return std::nullopt;
    }
    value.resize(capacity / sizeof(wchar_t));
    return value;
  }

  // Every field of a response header, each without the white space around
  // it, joined by ", " in their order; nullopt when there is none.
  static std::optional<std::wstring> query_every_text(HINTERNET request, DWORD query) {
    std::optional<std::wstring> joined;
    // A bound on the fields read, should WinHTTP never say there are no more.
    constexpr int MAX_FIELDS = 64;
    DWORD index = 0;
    for (int field = 0; field < MAX_FIELDS; ++field) {
      const DWORD before = index;
      std::optional<std::wstring> value = query_text(request, query, &index);
      if (!value || index == before) break;
      std::wstring_view text = *value;
      const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
      while (!text.empty() && blank(text.front())) text.remove_prefix(1);
      while (!text.empty() && blank(text.back())) text.remove_suffix(1);
      if (joined) {
        *joined += L", ";
        *joined += text;
      } else {
        joined = std::wstring(text);
      }
    }
    return joined;
  }

  const HttpClientOptions options_;
  const std::shared_ptr<const detail::ServerTrust> trust_;  // the only trusted roots
  const detail::WinHttpSessions sessions_;

  std::mutex mutex_;
  bool cancelled_ = false;                             // guarded by mutex_
  std::vector<std::shared_ptr<RequestState>> active_;  // guarded by mutex_
};

// The check against the built-in root certificates, set up once per process
// (the outcome, success or failure, is kept).
[[nodiscard]] Result<std::shared_ptr<const detail::ServerTrust>> built_in_trust() {
  static const Result<std::shared_ptr<const detail::ServerTrust>> trust =
      detail::ServerTrust::from_pem(detail::built_in_root_certificates_pem());
  return trust;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  auto trust = options.ca_pem_override ? detail::ServerTrust::from_pem(*options.ca_pem_override)
                                       : built_in_trust();
  if (!trust) return std::unexpected(std::move(trust.error()));
  auto sessions =
      detail::WinHttpSessions::open(widen(detail::user_agent("windows")),
                                    &RequestState::on_notification, detail::REQUEST_NOTIFICATIONS);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  return std::shared_ptr<HttpClient>(
      std::make_shared<WinHttpClient>(options, std::move(*trust), std::move(*sessions)));
}

}  // namespace self_update
