#include "transport/winhttp/winhttp_request.hpp"

#include <memory>
#include <utility>

namespace self_update::detail {
namespace {

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// Fetches the certificate of the server `request` is connected to now and
// asks `trust` about it.
[[nodiscard]] Status check_request_certificate(HINTERNET request, RequestTrust& trust) {
  const CERT_CONTEXT* presented = nullptr;
  DWORD size = sizeof presented;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &presented, &size) ||
      presented == nullptr) {
    return std::unexpected(untrusted_server(CERTIFICATE_UNREADABLE, windows_error(GetLastError())));
  }
  const Certificate certificate(presented);
  return trust.check(*certificate);
}

}  // namespace

std::error_code windows_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// ---------------------------------------------------------------------------
// Error texts.

namespace {

// WinHTTP's certificate failures: each as an error code of its own and as a
// flag of a generic TLS failure's SECURE_FAILURE notification, with our
// words for it. The first flag set in this order names a failure with
// several.
struct CertificateFailure {
  DWORD code;
  DWORD flag;
  const char* reason;
};
constexpr CertificateFailure CERTIFICATE_FAILURES[] = {
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
     CERTIFICATE_EXPIRED},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
     CERTIFICATE_OTHER_HOST},
    {ERROR_WINHTTP_SECURE_INVALID_CA, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
     CERTIFICATE_NOT_TRUSTED},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED,
     CERTIFICATE_REVOKED},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE,
     CERTIFICATE_WRONG_USAGE},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT,
     CERTIFICATE_INVALID},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED,
     CERTIFICATE_REVOCATION_UNKNOWN},
};

// Our words for WinHTTP's certificate failure `code`, or null when it is
// none; for the generic TLS failures, `secure_flags` tells.
const char* certificate_failure_reason(DWORD code, DWORD secure_flags) {
  const bool generic =
      code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
  for (const CertificateFailure& failure : CERTIFICATE_FAILURES) {
    if (code == failure.code || (generic && (secure_flags & failure.flag) != 0)) {
      return failure.reason;
    }
  }
  return nullptr;
}

}  // namespace

Error transfer_error(DWORD code, DWORD secure_flags, bool in_body) {
  const std::error_code os = windows_error(code);
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return Error(TIMED_OUT, os);
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return Error(TRANSFER_CANCELLED, os);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Error("Out of memory", os);
    default:
      break;
  }
  if (in_body) return Error(BODY_CUT_SHORT, os);
  if (const char* reason = certificate_failure_reason(code, secure_flags)) {
    return untrusted_server(reason, os);
  }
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
      return Error(EMPTY_REPLY, os);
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

RequestState::RequestState(HINTERNET request, std::unique_ptr<RequestTrust> trust)
    : handle_(request), trust_(std::move(trust)) {}

// `handle_mutex_` stays locked for the whole of `call`, which is what keeps `close` on another
// thread from closing the handle under it. `call` must therefore only start work or query, not
// wait for a completion. A closed handle is reported as ERROR_WINHTTP_OPERATION_CANCELLED, and
// `error` is left untouched on success.
bool RequestState::with_handle(const std::function<BOOL(HINTERNET)>& call, DWORD& error) {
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

void RequestState::close() {
  const std::lock_guard lock(handle_mutex_);
  if (handle_ == nullptr) return;
  WinHttpCloseHandle(handle_);
  handle_ = nullptr;
}

// The handle is closed before `interrupted_` is set, and the two locks are not held together. A
// `run` that falls between the steps finds a null handle, whose ERROR_WINHTTP_OPERATION_CANCELLED
// becomes the same TRANSFER_CANCELLED text.
void RequestState::interrupt() {
  close();
  const std::lock_guard lock(mutex_);
  interrupted_ = true;
  changed_.notify_all();
}

Result<RequestState::Completion> RequestState::run(const std::function<BOOL(HINTERNET)>& start,
                                                   const Deadline& deadline, bool in_body) {
  {
    const std::lock_guard lock(mutex_);
    completion_.reset();
  }
  DWORD error = 0;
  if (!with_handle(start, error)) {
    if (interrupted()) return std::unexpected(Error(TRANSFER_CANCELLED));
    if (auto refusal = refused()) return std::unexpected(std::move(*refusal));
    return std::unexpected(transfer_error(error, secure_flags(), in_body));
  }
  std::unique_lock lock(mutex_);
  const auto ready = [this] {
    return completion_.has_value() || interrupted_ || refused_.has_value();
  };
  if (deadline.at()) {
    if (!changed_.wait_until(lock, *deadline.at(), ready)) {
      lock.unlock();
      close();
      return std::unexpected(Error(TIMED_OUT));
    }
  } else {
    changed_.wait(lock, ready);
  }
  if (refused_) return std::unexpected(*refused_);
  if (interrupted_) return std::unexpected(Error(TRANSFER_CANCELLED));
  const Completion done = *completion_;
  if (done.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    // A failure once the time is up is the timeout, whatever WinHTTP names it.
    if (deadline.passed()) return std::unexpected(Error(TIMED_OUT));
    return std::unexpected(transfer_error(done.error, secure_flags_, in_body));
  }
  return done;
}

// Runs the certificate check on the requesting thread, under the handle lock. The lambda returns
// TRUE even for a refusal, so `queried` only tells whether the handle was still open and the
// verdict travels in `outcome`. A closed handle means an earlier refusal or, failing that, a
// cancellation.
Status RequestState::check_connection() {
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
    return std::unexpected(Error(TRANSFER_CANCELLED));
  }
  if (!outcome) refuse(outcome.error());
  return outcome;
}

bool RequestState::interrupted() {
  const std::lock_guard lock(mutex_);
  return interrupted_;
}

// `context` is the address of a heap-allocated shared_ptr, set by `attach`. HANDLE_CLOSING is the
// last notification of a handle, so the reference is deleted there and nothing may touch `holder`
// afterwards.
void CALLBACK RequestState::on_notification(HINTERNET handle, DWORD_PTR context, DWORD status,
                                            LPVOID info, DWORD info_length) {
  if (context == 0) return;  // a connect handle, or a request before its context was set
  auto* holder = reinterpret_cast<std::shared_ptr<RequestState>*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;
    return;
  }
  RequestState& self = **holder;
  // Handled before `mutex_` is taken, since a refusal locks that mutex itself in `refuse`.
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    self.check_before_sending(handle);
    return;
  }
  const std::lock_guard lock(self.mutex_);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      // The flags are only stored, without waking anyone: the failure itself arrives as a
      // REQUEST_ERROR, and `run` then reads them to choose the text.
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
      // For a finished read the byte count is the length argument, not something `info` points to.
      // A read of 4096 bytes gives bytes = 4096, and 0 marks the end of the body.
      self.completion_ = Completion{status, 0, info_length};
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      self.completion_ = Completion{
          status, info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : 0, 0};
      break;
    default:
      return;
  }
  self.changed_.notify_all();
}

// The option's value is the pointer itself, so WinHTTP is given the address of `value`, a local
// holding it. When this returns false the handle has not taken the reference and the caller still
// owns `holder`.
bool RequestState::attach(std::shared_ptr<RequestState>* holder) {
  auto value = reinterpret_cast<DWORD_PTR>(holder);
  DWORD error = 0;
  return with_handle(
      [&](HINTERNET request) {
        return WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value);
      },
      error);
}

// Runs once a connection is up and before the request is sent over it: the
// earliest moment its certificate can be checked, for the request's first
// connection and for any later one WinHTTP sends it again over. A refused
// certificate closes the request at once, which on Windows keeps the
// request from being sent (wine sends it all the same), unless another
// thread holds the handle at this moment; either way the thread in `get`
// sees the refusal before it uses anything of the response.
void RequestState::check_before_sending(HINTERNET request) {
  if (trust_ == nullptr) return;
  Status outcome = check_request_certificate(request, *trust_);
  if (outcome) return;
  refuse(outcome.error());
  // Only tries the lock, because another thread may hold it inside a WinHTTP call and this
  // callback should not block on it. The mutex is recursive, so the attempt succeeds when the
  // notification runs on the thread that already holds it in `with_handle`.
  if (handle_mutex_.try_lock()) {
    if (handle_ != nullptr) {
      WinHttpCloseHandle(handle_);
      handle_ = nullptr;
    }
    handle_mutex_.unlock();
  }
}

// Records the request's refusal (the first one stays) and wakes the waiting
// thread.
void RequestState::refuse(const Error& refusal) {
  const std::lock_guard lock(mutex_);
  if (!refused_) refused_ = refusal;
  changed_.notify_all();
}

std::optional<Error> RequestState::refused() {
  const std::lock_guard lock(mutex_);
  return refused_;
}

DWORD RequestState::secure_flags() {
  const std::lock_guard lock(mutex_);
  return secure_flags_;
}

}  // namespace self_update::detail
