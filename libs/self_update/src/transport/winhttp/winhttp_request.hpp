#pragma once

// One asynchronous WinHTTP request as the thread in the client's `get` sees
// it, and the texts of WinHTTP's failures.
//
// Every WinHTTP call on a request only starts an operation; its completion
// arrives as a notification on one of WinHTTP's threads. RequestState holds
// what the notifications report and lets the requesting thread wait for the
// completion, the request's deadline or an interruption (a cancellation from
// any thread, a refused certificate), whichever comes first, without waiting
// for WinHTTP to give an operation up. An abandoned operation finishes on
// WinHTTP's thread later: what it may still touch (this state and its read
// buffer) is shared with the handle's context and freed at the handle's last
// notification.

#include <windows.h>
// windows.h first: winhttp.h depends on it.
#include <winhttp.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "self_update/error.hpp"
#include "transport/deadline.hpp"
#include "transport/transport_error.hpp"
#include "transport/winhttp/winhttp_server_trust.hpp"

namespace self_update::detail {

// Largest body piece read at once.
inline constexpr DWORD READ_PIECE_BYTES = 256 * 1024;

// The notifications RequestState::on_notification needs, for the session's
// WinHttpSetStatusCallback.
inline constexpr DWORD REQUEST_NOTIFICATIONS =
    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
    WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;

// The system's error `code` as a cause.
std::error_code windows_error(DWORD code);

// The error for WinHTTP's failure `code`, with the system's error as its
// cause; `in_body` tells whether the head had been received. A timeout,
// a cancellation and a lack of memory keep their own texts at any stage
// (TIMED_OUT, TRANSFER_CANCELLED, "Out of memory"); any other failure once
// the head is in is "Connection lost while reading the body". Before it:
// untrusted_server() for a refused server certificate, its cause naming the
// fault (CERTIFICATE_EXPIRED, CERTIFICATE_OTHER_HOST, CERTIFICATE_NOT_TRUSTED,
// ...) of the code, or of a generic TLS failure's `secure_flags` (the last
// SECURE_FAILURE notification's flags; the first of date, name, authority,
// revocation, usage, invalid certificate, revocation check that is set),
// "Could not resolve host", "Could not connect to server", "TLS handshake
// failed", "Empty reply from server", "Invalid reply from server", "Bad URL",
// and "HTTP transfer failed" for the rest.
Error transfer_error(DWORD code, DWORD secure_flags, bool in_body);

// One request handle and what its notifications report. Shared between the
// thread in `get` and WinHTTP's threads: the handle's context holds one
// reference, released at the handle's last notification (HANDLE_CLOSING), so
// an operation abandoned at a cancellation or deadline still finds its
// buffer and state. Every member may be called from any thread.
class RequestState {
 public:
  // Takes over `request`, which it closes. `trust` is null for plain HTTP.
  RequestState(HINTERNET request, std::unique_ptr<RequestTrust> trust);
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
  bool with_handle(const std::function<BOOL(HINTERNET)>& call, DWORD& error);

  // Closes the request handle once; later calls do nothing.
  void close();

  // Closes the handle and wakes the waiting thread, which then reports
  // TRANSFER_CANCELLED.
  void interrupt();

  // Starts one asynchronous operation through `start` and waits for its
  // completion, the deadline or an interruption. Errors: TRANSFER_CANCELLED
  // after interrupt(), TIMED_OUT once the deadline has passed (whatever
  // WinHTTP reports then), a refused certificate's error, or
  // transfer_error's for WinHTTP's failure; `in_body` as there.
  [[nodiscard]] Result<Completion> run(const std::function<BOOL(HINTERNET)>& start,
                                       const Deadline& deadline, bool in_body);

  // Checks the certificate of the connection the request is on now, the one
  // that delivered the response: call before anything of the response is
  // used. Plain HTTP passes. A refusal is kept: every later operation
  // returns it.
  [[nodiscard]] Status check_connection();

  bool interrupted();

  // The buffer body pieces are read into, READ_PIECE_BYTES long; it lives as
  // long as the state.
  std::uint8_t* buffer() { return buffer_.data(); }

  // The notification callback of every request handle.
  static void CALLBACK on_notification(HINTERNET handle, DWORD_PTR context, DWORD status,
                                       LPVOID info, DWORD info_length);

  // Hands `holder` (a reference to this state) to the handle as its context.
  // On success the handle owns it and frees it at its last notification.
  bool attach(std::shared_ptr<RequestState>* holder);

 private:
  void check_before_sending(HINTERNET request);
  void refuse(const Error& refusal);
  std::optional<Error> refused();
  DWORD secure_flags();

  // The handle may be closed from inside one of its own notifications, which
  // can run on the thread holding it: hence recursive.
  std::recursive_mutex handle_mutex_;
  HINTERNET handle_;  // guarded by handle_mutex_; null once closed

  const std::unique_ptr<RequestTrust> trust_;  // null: plain HTTP

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Completion> completion_;  // guarded by mutex_
  std::optional<Error> refused_;          // guarded by mutex_: a connection's certificate refused
  DWORD secure_flags_ = 0;                // guarded by mutex_
  bool interrupted_ = false;              // guarded by mutex_
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(READ_PIECE_BYTES);
};

}  // namespace self_update::detail
