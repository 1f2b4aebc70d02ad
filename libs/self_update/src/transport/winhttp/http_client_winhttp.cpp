// The HTTP client on Windows: the system's WinHTTP, in asynchronous mode,
// as the back end of the request loop all clients share (request_loop.hpp).
//
// Why asynchronous: closing a request handle is meant to end whatever
// operation is in progress on it, but not every WinHTTP ends it promptly
// (wine's lets a blocked receive run on until its socket gives up, minutes
// later, synchronous or not). Here every WinHTTP call only starts an
// operation, and the thread in `get` waits for its completion (RequestState,
// winhttp_request.hpp), which an interruption (`cancel()`) and the request's
// deadline end as well. So cancellation and the total timeout never wait for
// WinHTTP to give an operation up.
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
// Policies of our own on top of WinHTTP's: redirects are followed by the
// request loop, at most `max_redirects`, by the rules all clients share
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

#include "self_update/http_client.hpp"
#include "transport/deadline.hpp"
#include "transport/request_loop.hpp"
#include "transport/response_head.hpp"
#include "transport/root_certificates.hpp"
#include "transport/transport_error.hpp"
#include "transport/url.hpp"
#include "transport/user_agent.hpp"
#include "transport/winhttp/winhttp_request.hpp"
#include "transport/winhttp/winhttp_server_trust.hpp"
#include "transport/winhttp/winhttp_session.hpp"
#include "unicode/to_utf16.hpp"
#include "unicode/to_utf8.hpp"

namespace self_update {
namespace {

using detail::Deadline;
using detail::HopSink;
using detail::READ_PIECE_BYTES;
using detail::RequestState;
using detail::TRANSFER_CANCELLED;
using detail::transfer_error;
using detail::UrlParts;
using detail::windows_error;

constexpr const char* SETUP_FAILED = "Cannot set up the request";

// The host as WinHTTP and the certificate name check take it: an IPv6
// literal without its brackets.
std::string_view connect_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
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
// left plus LIBRARY_TIMER_MARGIN, so that they only back up the wait for the
// deadline, which ends the request first and with the same message whatever
// the stage.
int timeout_for_winhttp(const Deadline& deadline) {
  if (!deadline.at()) return 0;
  const std::chrono::milliseconds backup = deadline.left() + detail::LIBRARY_TIMER_MARGIN;
  return static_cast<int>(std::clamp<long long>(backup.count(), 1, INT_MAX));
}

// The value of a response header, if present: its first field's, or with
// `index` the field at *index (which WinHTTP then moves on to the next).
std::optional<std::wstring> query_text(HINTERNET request, DWORD query,
                                       LPDWORD index = WINHTTP_NO_HEADER_INDEX) {
  DWORD size = 0;
  DWORD at = index != WINHTTP_NO_HEADER_INDEX ? *index : 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      index != WINHTTP_NO_HEADER_INDEX ? &at : WINHTTP_NO_HEADER_INDEX);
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
std::optional<std::wstring> query_every_text(HINTERNET request, DWORD query) {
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

// What a call on the request handle that failed with `error` ends the hop
// with: a cancellation, when the handle was closed by one.
std::unexpected<Error> failed(RequestState& state, Error error) {
  if (state.interrupted()) return std::unexpected(Error(TRANSFER_CANCELLED));
  return std::unexpected(std::move(error));
}

// WinHTTP's set-up of one client: its sessions, which choose each request's
// proxy, and the check of server certificates against our roots.
class WinHttpBackEnd final : public detail::BackEnd {
 public:
  WinHttpBackEnd(std::shared_ptr<const detail::ServerTrust> trust, detail::WinHttpSessions sessions)
      : trust_(std::move(trust)), sessions_(std::move(sessions)) {}

  std::unique_ptr<detail::Transfer> start_transfer() override;

  // A request handle for `url` on a connection to its host, from the host's
  // session, and the state its notifications report to, which owns it.
  struct OpenRequest {
    detail::InternetHandle connect;
    std::shared_ptr<RequestState> state;
  };
  [[nodiscard]] Result<OpenRequest> open_request(const UrlParts& url) const {
    const bool https = url.scheme == "https";
    // The URL parser admits printable ASCII only: these always convert.
    const auto host = unicode::to_utf16_strict<wchar_t>(connect_host(url.host));
    const auto target = unicode::to_utf16_strict<wchar_t>(url.target);
    if (!host || !target) {
      return std::unexpected(transfer_error(ERROR_WINHTTP_INVALID_URL, 0, false));
    }
    const INTERNET_PORT port =
        url.port.value_or(https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    OpenRequest opened;
    opened.connect.reset(WinHttpConnect(sessions_.for_host(url.host), host->c_str(), port, 0));
    if (!opened.connect) return std::unexpected(transfer_error(GetLastError(), 0, false));
    HINTERNET request =
        WinHttpOpenRequest(opened.connect.get(), L"GET", target->c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           (https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                               WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (request == nullptr) return std::unexpected(transfer_error(GetLastError(), 0, false));

    opened.state = std::make_shared<RequestState>(
        request, https ? std::make_unique<detail::RequestTrust>(trust_, *host) : nullptr);
    auto holder = std::make_unique<std::shared_ptr<RequestState>>(opened.state);
    if (!opened.state->attach(holder.get())) {
      const DWORD error = GetLastError();
      opened.state->close();  // no context yet: nothing of ours is notified
      return std::unexpected(Error(SETUP_FAILED, windows_error(error)));
    }
    holder.release();  // now the handle's, freed at its last notification
    return opened;
  }

  // The request's settings: ours, the proxy of its session, WinHTTP's own
  // timeouts backing up `deadline`.
  [[nodiscard]] Status configure(RequestState& state, const UrlParts& url,
                                 const Deadline& deadline) const {
    DWORD error = 0;
    const auto set = [&](HINTERNET request) { return set_options(request, url, deadline); };
    if (state.with_handle(set, error)) return {};
    return failed(state, Error(SETUP_FAILED, windows_error(error)));
  }

 private:
  // False with the system's error when WinHTTP refuses a setting.
  bool set_options(HINTERNET request, const UrlParts& url, const Deadline& deadline) const {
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

  const std::shared_ptr<const detail::ServerTrust> trust_;  // the only trusted roots
  const detail::WinHttpSessions sessions_;
};

// Sends the request and waits for the head of its response, then checks the
// certificate of the connection that head came over.
[[nodiscard]] Status send_request(RequestState& state, const Deadline& deadline) {
  auto sent = state.run(
      [](HINTERNET h) {
        return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                  0, 0);
      },
      deadline, false);
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto headers =
      state.run([](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr); }, deadline, false);
  if (!headers) return std::unexpected(std::move(headers.error()));
  // The response came over the connection the request is on now, which
  // need not be the one first checked: WinHTTP may have sent the request
  // again over a new one.
  return state.check_connection();
}

// The head WinHTTP received, with its Location value if it has one.
struct ReceivedHead {
  ResponseHead head;
  std::optional<std::wstring> location;
};

[[nodiscard]] Result<ReceivedHead> query_head(RequestState& state) {
  ReceivedHead received;
  std::optional<std::wstring> length;
  std::optional<std::wstring> encoding;
  DWORD error = 0;
  const bool queried = state.with_handle(
      [&](HINTERNET h) {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
          return FALSE;
        }
        received.head.status = static_cast<long>(status);
        received.location = query_text(h, WINHTTP_QUERY_LOCATION);
        length = query_text(h, WINHTTP_QUERY_CONTENT_LENGTH);
        encoding = query_every_text(h, WINHTTP_QUERY_CONTENT_ENCODING);
        return TRUE;
      },
      error);
  if (!queried) return failed(state, transfer_error(error, 0, false));
  if (length) received.head.content_length = parse_length(*length);
  if (encoding) {
    received.head.content_encoding = unicode::to_utf8_lossy(std::wstring_view(*encoding));
  }
  return received;
}

// Reads the body into `sink` to its end; one that ends before its declared
// length is BODY_CUT_SHORT.
[[nodiscard]] Status read_body(RequestState& state, const Deadline& deadline, HopSink& sink,
                               std::optional<std::uint64_t> declared_length) {
  std::uint64_t received = 0;
  for (;;) {
    auto available = state.run([](HINTERNET h) { return WinHttpQueryDataAvailable(h, nullptr); },
                               deadline, true);
    if (!available) return std::unexpected(std::move(available.error()));
    if (available->bytes == 0) break;
    const DWORD want = std::min(available->bytes, READ_PIECE_BYTES);
    std::uint8_t* buffer = state.buffer();
    auto read = state.run([&](HINTERNET h) { return WinHttpReadData(h, buffer, want, nullptr); },
                          deadline, true);
    if (!read) return std::unexpected(std::move(read.error()));
    if (read->bytes == 0) break;
    received += read->bytes;
    Status taken = sink.body(std::span<const std::uint8_t>(buffer, read->bytes));
    if (!taken) return taken;
  }
  if (declared_length && received < *declared_length) {
    return std::unexpected(Error(detail::BODY_CUT_SHORT));
  }
  return {};
}

// One request's hops, one request handle each; interrupt() reaches the one
// in progress.
class WinHttpTransfer final : public detail::Transfer {
 public:
  explicit WinHttpTransfer(const WinHttpBackEnd& back_end) : back_end_(back_end) {}

  [[nodiscard]] Status send_hop(const UrlParts& url, const Deadline& deadline,
                                HopSink& sink) override {
    Result<WinHttpBackEnd::OpenRequest> opened = back_end_.open_request(url);
    if (!opened) return std::unexpected(std::move(opened.error()));
    RequestState& state = *opened->state;
    const CurrentRequest current(*this, opened->state);
    if (Status configured = back_end_.configure(state, url, deadline); !configured) {
      return configured;
    }
    if (Status answered = send_request(state, deadline); !answered) return answered;
    Result<ReceivedHead> received = query_head(state);
    if (!received) return std::unexpected(std::move(received.error()));
    const ResponseHead& head = received->head;
    if (detail::classify_head(head.status, received->location.has_value()) ==
        detail::HeadKind::redirect) {
      sink.redirect(unicode::to_utf8_lossy(std::wstring_view(*received->location)));
      return {};
    }
    if (Status accepted = sink.head(head); !accepted) return accepted;
    return read_body(state, deadline, sink, head.content_length);
  }

  void interrupt() override {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    if (current_) current_->interrupt();
  }

 private:
  // Keeps the request of one hop reachable by interrupt() for the length of
  // the hop (one made after it is interrupted at once), and closes its
  // handle at the end.
  class CurrentRequest {
   public:
    CurrentRequest(WinHttpTransfer& transfer, std::shared_ptr<RequestState> state)
        : transfer_(transfer), state_(std::move(state)) {
      const std::lock_guard lock(transfer_.mutex_);
      if (transfer_.interrupted_) {
        state_->interrupt();
        return;
      }
      transfer_.current_ = state_;
    }
    ~CurrentRequest() {
      state_->close();
      const std::lock_guard lock(transfer_.mutex_);
      transfer_.current_.reset();
    }
    CurrentRequest(const CurrentRequest&) = delete;
    CurrentRequest& operator=(const CurrentRequest&) = delete;

   private:
    WinHttpTransfer& transfer_;
    const std::shared_ptr<RequestState> state_;
  };

  const WinHttpBackEnd& back_end_;
  std::mutex mutex_;
  bool interrupted_ = false;               // guarded by mutex_
  std::shared_ptr<RequestState> current_;  // guarded by mutex_: the hop's request
};

std::unique_ptr<detail::Transfer> WinHttpBackEnd::start_transfer() {
  return std::make_unique<WinHttpTransfer>(*this);
}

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
  auto sessions = detail::WinHttpSessions::open(
      detail::user_agent("windows"), &RequestState::on_notification, detail::REQUEST_NOTIFICATIONS);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  return std::shared_ptr<HttpClient>(std::make_shared<detail::RequestLoop>(
      options, std::make_unique<WinHttpBackEnd>(std::move(*trust), std::move(*sessions))));
}

}  // namespace self_update
