// The HTTP client on Windows: the system's WinHTTP, in asynchronous mode.
//
// Why asynchronous: closing a request handle is meant to end whatever
// operation is in progress on it, but not every WinHTTP ends it promptly
// (wine's lets a blocked receive run on until its socket gives up, minutes
// later, synchronous or not). Here every WinHTTP call only starts an
// operation, and the thread in `get` waits for its completion notification
// on a condition variable that `cancel()` and the request's deadline end as
// well; the handle is closed at the same time. So cancellation and the total
// timeout never wait for WinHTTP to give an operation up. An abandoned
// operation finishes on WinHTTP's own thread later; what it may still touch
// (its notification state and read buffer) is shared with the handle's
// context and freed at the handle's last notification.
//
// Trust: the built-in root certificates (root_certificates.hpp) only, or the
// test override in their place, never the system's store. WinHTTP is told to
// accept a root it does not know and still checks the rest (validity, name);
// the certificate of each connection a request uses is then checked against
// our roots (winhttp_server_trust.hpp): as soon as the connection is up, and
// again for the connection that delivered the response, before its status,
// headers or body are used.
//
// Policies of our own on top of WinHTTP's: redirects are followed here, at
// most `max_redirects`, by the loop and rules all clients share (redirects.hpp); loopback hosts
// are reached through a session that has no proxy at all; TLS 1.2 at least; no content decoding, no
// cookies, no automatic logon, no headers of our own (not even a User-Agent).

#include <windows.h>
// windows.h first: the headers below depend on it.
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "self_update/http_client.hpp"
#include "transport/redirects.hpp"
#include "transport/response_head.hpp"
#include "transport/root_certificates.hpp"
#include "transport/url.hpp"
#include "transport/winhttp/winhttp_server_trust.hpp"

namespace self_update {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Largest body piece read at once.
constexpr DWORD READ_PIECE_BYTES = 256 * 1024;

constexpr DWORD NOTIFICATIONS =
    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
    WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;

const char* const CANCELLED = "Transfer cancelled";
const char* const TIMED_OUT = "Timeout was reached";
const char* const UNTRUSTED = detail::UNTRUSTED_SERVER;

std::error_code windows_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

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

struct InternetHandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

// ---------------------------------------------------------------------------
// The certificate of a request's connection.

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// Fetches the certificate of the server `request` is connected to now and
// asks `trust` about it.
Status check_request_certificate(HINTERNET request, detail::RequestTrust& trust) {
  const CERT_CONTEXT* presented = nullptr;
  DWORD size = sizeof presented;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &presented, &size) ||
      presented == nullptr) {
    return std::unexpected(Error(UNTRUSTED, windows_error(GetLastError())));
  }
  const Certificate certificate(presented);
  return trust.check(*certificate);
}

// ---------------------------------------------------------------------------
// Error texts.

bool is_certificate_failure(DWORD code, DWORD secure_flags) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return (secure_flags &
              (WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED |
               WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
               WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA |
               WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID |
               WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID |
               WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE)) != 0;
    default:
      return false;
  }
}

// The error for WinHTTP's failure `code`; `in_body` tells whether the head
// had been received.
Error transfer_error(DWORD code, DWORD secure_flags, bool in_body) {
  const std::error_code os = windows_error(code);
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return Error(TIMED_OUT, os);
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return Error(CANCELLED, os);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Error("Out of memory", os);
    default:
      break;
  }
  if (in_body) return Error("Connection lost while reading the body", os);
  if (is_certificate_failure(code, secure_flags)) return Error(UNTRUSTED, os);
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error("Could not resolve host", os);
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Error("Could not connect to server", os);
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return Error("TLS handshake failed", os);
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return Error("Empty reply from server", os);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return Error("Invalid reply from server", os);
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return Error("Bad URL", os);
    default:
      return Error("HTTP transfer failed", os);
  }
}

// ---------------------------------------------------------------------------
// One request handle and what its notifications report.

// Shared between the thread in `get` and WinHTTP's threads: the handle's
// context holds one reference, released at the handle's last notification
// (HANDLE_CLOSING), so an operation abandoned at a cancellation or deadline
// still finds its buffer and state.
class RequestState {
 public:
  // `trust` is null for plain HTTP.
  RequestState(HINTERNET request, std::unique_ptr<detail::RequestTrust> trust)
      : handle_(request), trust_(std::move(trust)) {}
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;

  // What completed the operation last started.
  struct Completion {
    DWORD status = 0;  // WINHTTP_CALLBACK_STATUS_*
    DWORD error = 0;   // for REQUEST_ERROR
    DWORD bytes = 0;   // for DATA_AVAILABLE and READ_COMPLETE
  };

  // Runs `call` with the request handle unless it is already closed; the
  // handle is never closed during the call. Returns false (with the
  // system's error in `error`) when the handle is closed or `call` fails.
  bool with_handle(const std::function<BOOL(HINTERNET)>& call, DWORD& error) {
    const std::lock_guard lock(handle_mutex_);
    if (handle_ == nullptr) {
      error = ERROR_WINHTTP_OPERATION_CANCELLED;
      return false;
    }
    if (!call(handle_)) {
      error = GetLastError();
      return false;
    }
    return true;
  }

  // Closes the request handle once; later calls do nothing.
  void close() {
    const std::lock_guard lock(handle_mutex_);
    if (handle_ == nullptr) return;
    WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

  // Closes the handle and wakes the waiting thread, which then reports
  // "Transfer cancelled". From any thread.
  void interrupt() {
    close();
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }

  // Starts one asynchronous operation through `start` and waits for its
  // completion, the deadline or an interruption.
  Result<Completion> run(const std::function<BOOL(HINTERNET)>& start, const Deadline& deadline,
                         bool in_body) {
    {
      const std::lock_guard lock(mutex_);
      completion_.reset();
    }
    DWORD error = 0;
    if (!with_handle(start, error)) {
      if (interrupted()) return std::unexpected(Error(CANCELLED));
      if (auto refusal = refused()) return std::unexpected(std::move(*refusal));
      return std::unexpected(transfer_error(error, secure_flags(), in_body));
    }
    std::unique_lock lock(mutex_);
    const auto ready = [this] {
      return completion_.has_value() || interrupted_ || refused_.has_value();
    };
    if (deadline) {
      if (!changed_.wait_until(lock, *deadline, ready)) {
        lock.unlock();
        close();
        return std::unexpected(Error(TIMED_OUT));
      }
    } else {
      changed_.wait(lock, ready);
    }
    if (refused_) return std::unexpected(*refused_);
    if (interrupted_) return std::unexpected(Error(CANCELLED));
    const Completion done = *completion_;
    if (done.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
      // A failure once the time is up is the timeout, whatever WinHTTP names it.
      if (deadline && Clock::now() >= *deadline) return std::unexpected(Error(TIMED_OUT));
      return std::unexpected(transfer_error(done.error, secure_flags_, in_body));
    }
    return done;
  }

  // Checks the certificate of the connection the request is on now, the one
  // that delivered the response: call before anything of the response is
  // used. Plain HTTP passes.
  Status check_connection() {
    if (trust_ == nullptr) return {};
    if (auto refusal = refused()) return std::unexpected(std::move(*refusal));
    DWORD error = 0;
    Status outcome;
    const bool queried = with_handle(
        [&](HINTERNET request) {
          outcome = check_request_certificate(request, *trust_);
          return TRUE;
        },
        error);
    if (!queried) {
      if (auto refusal = refused()) return std::unexpected(std::move(*refusal));
      return std::unexpected(Error(CANCELLED));
    }
    if (!outcome) refuse(outcome.error());
    return outcome;
  }

  bool interrupted() {
    const std::lock_guard lock(mutex_);
    return interrupted_;
  }

  std::uint8_t* buffer() { return buffer_.data(); }

  // The notification callback of every request handle.
  static void CALLBACK on_notification(HINTERNET handle, DWORD_PTR context, DWORD status,
                                       LPVOID info, DWORD info_length) {
    if (context == 0) return;  // a connect handle, or a request before its context was set
    auto* holder = reinterpret_cast<std::shared_ptr<RequestState>*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      delete holder;
      return;
    }
    RequestState& self = **holder;
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
      self.check_before_sending(handle);
      return;
    }
    const std::lock_guard lock(self.mutex_);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info != nullptr) self.secure_flags_ = *static_cast<const DWORD*>(info);
        return;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        self.completion_ = Completion{status, 0, 0};
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        self.completion_ =
            Completion{status, 0, info != nullptr ? *static_cast<const DWORD*>(info) : 0};
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        self.completion_ = Completion{status, 0, info_length};
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        self.completion_ = Completion{
            status, info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : 0,
            0};
        break;
      default:
        return;
    }
    self.changed_.notify_all();
  }

  // Hands `holder` (a reference to this state) to the handle as its context.
  // On success the handle owns it and frees it at its last notification.
  bool attach(std::shared_ptr<RequestState>* holder) {
    auto value = reinterpret_cast<DWORD_PTR>(holder);
    DWORD error = 0;
    return with_handle(
        [&](HINTERNET request) {
          return WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value);
        },
        error);
  }

 private:
  // Runs once a connection is up and before the request is sent over it:
  // the earliest moment its certificate can be checked, for the request's
  // first connection and for any later one WinHTTP sends it again over. A
  // refused certificate closes the request at once, which on Windows keeps
  // the request from being sent (wine sends it all the same), unless another
  // thread holds the handle at this moment; either way the thread in `get`
  // sees the refusal before it uses anything of the response.
  void check_before_sending(HINTERNET request) {
    if (trust_ == nullptr) return;
    Status outcome = check_request_certificate(request, *trust_);
    if (outcome) return;
    refuse(outcome.error());
    if (handle_mutex_.try_lock()) {
      if (handle_ != nullptr) {
        WinHttpCloseHandle(handle_);
        handle_ = nullptr;
      }
      handle_mutex_.unlock();
    }
  }

  // Records the request's refusal (the first one stays) and wakes the
  // waiting thread.
  void refuse(const Error& refusal) {
    const std::lock_guard lock(mutex_);
    if (!refused_) refused_ = refusal;
    changed_.notify_all();
  }

  std::optional<Error> refused() {
    const std::lock_guard lock(mutex_);
    return refused_;
  }

  DWORD secure_flags() {
    const std::lock_guard lock(mutex_);
    return secure_flags_;
  }

  // The handle may be closed from inside one of its own notifications, which
  // can run on the thread holding it: hence recursive.
  std::recursive_mutex handle_mutex_;
  HINTERNET handle_;  // guarded by handle_mutex_; null once closed

  const std::unique_ptr<detail::RequestTrust> trust_;  // null: plain HTTP

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Completion> completion_;  // guarded by mutex_
  std::optional<Error> refused_;          // guarded by mutex_: a connection's certificate refused
  DWORD secure_flags_ = 0;                // guarded by mutex_
  bool interrupted_ = false;              // guarded by mutex_
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(READ_PIECE_BYTES);
};

// ---------------------------------------------------------------------------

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
                InternetHandle system_session, InternetHandle direct_session,
                bool use_user_proxy_settings)
      : options_(std::move(options)),
        trust_(std::move(trust)),
        system_session_(std::move(system_session)),
        direct_session_(std::move(direct_session)),
        use_user_proxy_settings_(use_user_proxy_settings) {}

  Status get(std::string_view url, ResponseHandler& handler,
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
    if (detail::is_loopback_host(url.host)) {
      // The session has no proxy; this says so again for the request.
      WINHTTP_PROXY_INFO direct{};
      direct.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
      if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &direct, sizeof direct)) return false;
    } else if (use_user_proxy_settings_) {
      apply_user_proxy(request);
    }
    if (url.scheme == "https") {
      // Our own roots are not in the system's store: WinHTTP is told to accept
      // an unknown root, and each connection's chain is checked against ours
      // as soon as it is up (RequestState::check_before_sending) and again
      // before anything of the response is used (check_connection). That check also
      // matches an IP address against the certificate's names, which not
      // every WinHTTP does (wine's does not), so WinHTTP's own name check is
      // left out for addresses.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (detail::is_ip_address(connect_host(url.host)))
        flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
      if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
        return false;
      }
    }
    const int ms = timeout_for_winhttp(deadline);
    return WinHttpSetTimeouts(request, ms, ms, ms, ms) != FALSE;
  }

  // Without WinHTTP's automatic proxy (older systems): the user's fixed proxy
  // setting, when there is one.
  static void apply_user_proxy(HINTERNET request) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) return;
    if (user.lpszProxy != nullptr) {
      WINHTTP_PROXY_INFO named{};
      named.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      named.lpszProxy = user.lpszProxy;
      named.lpszProxyBypass = user.lpszProxyBypass;
      WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &named, sizeof named);
    }
    for (LPWSTR text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
      if (text != nullptr) GlobalFree(text);
    }
  }

  // One exchange: sends the request and reads the response to its end.
  Status run_hop(const detail::UrlParts& url, const Deadline& deadline, ResponseHandler& handler,
                 detail::HopOutcome& outcome) {
    if (cancelled()) return std::unexpected(Error(CANCELLED));
    if (deadline && Clock::now() >= *deadline) return std::unexpected(Error(TIMED_OUT));
    const bool https = url.scheme == "https";
    const std::wstring host = connect_host(url.host);
    HINTERNET session =
        detail::is_loopback_host(url.host) ? direct_session_.get() : system_session_.get();
    const INTERNET_PORT port =
        url.port.value_or(https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    const InternetHandle connect(WinHttpConnect(session, host.c_str(), port, 0));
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
      if (state->interrupted()) return std::unexpected(Error(CANCELLED));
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
          return TRUE;
        },
        error);
    if (!queried) {
      if (state->interrupted()) return std::unexpected(Error(CANCELLED));
      return std::unexpected(transfer_error(error, 0, false));
    }
    if (detail::classify_head(head.status, location.has_value()) == detail::HeadKind::redirect) {
      outcome.location = narrow(*location);
      return {};
    }
    if (length) head.content_length = parse_length(*length);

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

  // The value of a response header, if present.
  static std::optional<std::wstring> query_text(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    DWORD capacity = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &capacity,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::nullopt;
    }
    value.resize(capacity / sizeof(wchar_t));
    return value;
  }

  const HttpClientOptions options_;
  const std::shared_ptr<const detail::ServerTrust> trust_;  // the only trusted roots
  const InternetHandle system_session_;                     // with the system's proxy settings
  const InternetHandle direct_session_;                     // no proxy: for loopback hosts
  const bool use_user_proxy_settings_;

  std::mutex mutex_;
  bool cancelled_ = false;                             // guarded by mutex_
  std::vector<std::shared_ptr<RequestState>> active_;  // guarded by mutex_
};

// An asynchronous session with our settings; `access` is its proxy mode.
Result<InternetHandle> open_session(DWORD access) {
  InternetHandle session(WinHttpOpen(nullptr, access, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) {
    return std::unexpected(Error("Cannot open a WinHTTP session", windows_error(GetLastError())));
  }
  const auto fail = [](const char* what) {
    return std::unexpected(Error(what, windows_error(GetLastError())));
  };
  // TLS 1.2 at least; 1.3 where the system knows it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      return fail("Cannot require TLS 1.2");
    }
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
    return fail("Cannot turn off automatic redirects");
  }
  if (WinHttpSetStatusCallback(session.get(), &RequestState::on_notification, NOTIFICATIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail("Cannot set up WinHTTP notifications");
  }
  return session;
}

// True when a proxy is configured for WinHTTP itself.
bool has_winhttp_proxy() {
  WINHTTP_PROXY_INFO configured{};
  if (!WinHttpGetDefaultProxyConfiguration(&configured)) return false;
  const bool named = configured.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
                     configured.lpszProxy != nullptr && configured.lpszProxy[0] != L'\0';
  for (LPWSTR text : {configured.lpszProxy, configured.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
  return named;
}

// The check against the built-in root certificates, set up once per process
// (the outcome, success or failure, is kept).
Result<std::shared_ptr<const detail::ServerTrust>> built_in_trust() {
  static const Result<std::shared_ptr<const detail::ServerTrust>> trust =
      detail::ServerTrust::from_pem(detail::built_in_root_certificates_pem());
  return trust;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  auto trust = options.ca_pem_override ? detail::ServerTrust::from_pem(*options.ca_pem_override)
                                       : built_in_trust();
  if (!trust) return std::unexpected(std::move(trust.error()));
  // The system's proxy settings: a proxy configured for WinHTTP itself
  // (netsh winhttp) wins; otherwise the automatic proxy configuration
  // (Windows 8.1 and later), or where that is refused, WinHTTP's default plus
  // the user's fixed proxy, looked up per request.
  bool use_user_proxy_settings = false;
  auto system_session = has_winhttp_proxy() ? open_session(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY)
                                            : open_session(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
  if (!system_session) {
    use_user_proxy_settings = true;
    system_session = open_session(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
  }
  if (!system_session) return std::unexpected(std::move(system_session.error()));
  auto direct_session = open_session(WINHTTP_ACCESS_TYPE_NO_PROXY);
  if (!direct_session) return std::unexpected(std::move(direct_session.error()));
  return std::shared_ptr<HttpClient>(
      std::make_shared<WinHttpClient>(options, std::move(*trust), std::move(*system_session),
                                      std::move(*direct_session), use_user_proxy_settings));
}

}  // namespace self_update
