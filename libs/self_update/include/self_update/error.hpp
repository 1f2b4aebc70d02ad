#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace self_update {

// What kind of failure an Error is, for the code that acts on it (the message
// is for people, and no caller compares it).
enum class ErrorKind {
  failed,           // anything not listed below
  no_response,      // a transport got no response head: bad URL, name resolution,
                    // connection, TLS, redirects, timeout or cancellation before the head
  broken_response,  // a transport failed after the head, while the body arrived
  refused,          // the receiver refused what arrived (a status, a size, a second head)
  abandoned,        // work not started because the program is ending
};

// A failure of the self-update: a kind, a message for the user and, where
// there is one, the lower-level cause (a nested Error or an operating-system
// error code). Only the outermost message is ever printed; causes travel
// along for diagnosis and tests.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
  Error(std::string message, std::error_code os_error)
      : message_(std::move(message)), os_error_(os_error) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // The same error as another kind.
  Error with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // The nested error, or nullptr.
  const Error* cause() const noexcept { return cause_.get(); }
  // The operating system's error, or an empty code.
  std::error_code os_error() const noexcept { return os_error_; }

  // "message: cause: ..." down the chain, for logs and test failure output.
  std::string chain() const {
    std::string out = message_;
    if (os_error_) out += ": " + os_error_.message();
    if (cause_) out += ": " + cause_->chain();
    return out;
  }

 private:
  ErrorKind kind_ = ErrorKind::failed;
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::error_code os_error_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace self_update
