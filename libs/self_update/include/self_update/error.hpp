#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace self_update {

// A failure of the self-update: a message for the user and, where there is
// one, the lower-level cause (a nested Error or an operating-system error
// code). Only the outermost message is ever printed; causes travel along for
// diagnosis and tests.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
  Error(std::string message, std::error_code os_error)
      : message_(std::move(message)), os_error_(os_error) {}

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
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::error_code os_error_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace self_update
