#include "download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "announcement/version.hpp"
#include "base/ascii.hpp"
#include "crypto/ed25519.hpp"
#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "download/executable_format.hpp"
#include "messages.hpp"
#include "self_update/build_version.hpp"
#include "unicode/white_space.hpp"

namespace self_update {
namespace {

// The Content-Encoding of a response when it is one that was not asked for:
// the clients ask for none, so anything but "identity" (in any case, with
// white space around it) would make the body something other than the file.
std::optional<std::string_view> unasked_encoding(const ResponseHead& head) {
  if (!head.content_encoding) return std::nullopt;
  std::string_view value = *head.content_encoding;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (base::equal_ignoring_ascii_case(value, "identity")) return std::nullopt;
  return *head.content_encoding;
}

// From this size on the hashing is worth a thread of its own.
constexpr std::size_t LARGE_BUFFER_BYTES = 8 * 1024 * 1024;

// The most the hashing thread takes in one step, so that abandoning it takes
// effect within a few milliseconds.
constexpr std::size_t HASH_STEP_BYTES = 4 * 1024 * 1024;

// Hashes a buffer that is being filled front to back and looks for its
// build-version markers, on a thread of its own, so that this work on a large
// body overlaps with receiving it. The writer publishes how many bytes are
// written; those bytes stay in place and unchanged until the hasher has
// finished or been abandoned.
class BackgroundHasher {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  explicit BackgroundHasher(const std::uint8_t* data) : data_(data), thread_([this] { run(); }) {}
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;
  ~BackgroundHasher() { stop(ABANDONED); }

  void publish(std::size_t written) noexcept {
    state_.store(written, std::memory_order_release);
    state_.notify_one();
  }

  // Waits until every published byte is hashed and scanned; returns the
  // digest. The markers are then ready.
  digest::Sha256Digest finish() {
    stop(FINISHED);
    return hasher_.finish();
  }

  // Stops at the next step, leaving what remains unhashed.
  void abandon() noexcept { stop(ABANDONED); }

  // The markers of every published byte; only after finish().
  BuildMarkerScanner& markers() { return markers_; }

 private:
  static constexpr std::uint64_t FINISHED = std::uint64_t{1} << 63;
  static constexpr std::uint64_t ABANDONED = std::uint64_t{1} << 62;
  static constexpr std::uint64_t WRITTEN = ABANDONED - 1;

  void stop(std::uint64_t how) noexcept {
    if (!thread_.joinable()) return;
    state_.fetch_or(how, std::memory_order_release);
    state_.notify_one();
    thread_.join();
  }

  void run() {
    std::size_t hashed = 0;
    for (;;) {
      const std::uint64_t state = state_.load(std::memory_order_acquire);
      if ((state & ABANDONED) != 0) return;
      const auto written = static_cast<std::size_t>(state & WRITTEN);
      if (written > hashed) {
        const std::size_t step = std::min(written - hashed, HASH_STEP_BYTES);
        hasher_.update(std::span<const std::uint8_t>(data_ + hashed, step));
        hashed += step;
        markers_.scan(std::span<const std::uint8_t>(data_, hashed));
      } else if ((state & FINISHED) != 0) {
        return;
      } else {
        state_.wait(state, std::memory_order_acquire);
      }
    }
  }

  const std::uint8_t* data_;
  digest::Sha256 hasher_;
  BuildMarkerScanner markers_;
  std::atomic<std::uint64_t> state_{0};  // bytes written, FINISHED, ABANDONED
  std::thread thread_;                   // last: starts once the rest is ready
};

// Collects the body into one buffer, hashing it and looking for its markers on
// the way in; a large one on a thread of its own, while more of it arrives.
class DownloadHandler final : public ResponseHandler {
 public:
  ~DownloadHandler() override {
    // The hashing thread reads the buffer: it stops before the buffer goes.
    if (background_) background_->abandon();
  }

  [[nodiscard]] Status on_head(const ResponseHead& head) override {
    if (head.status < 200 || head.status > 299) {
      return fail(Error(fmt::format(msg::SERVER_HTTP_ERROR, http_status_text(head.status))));
    }
    if (const auto encoding = unasked_encoding(head)) {
      return fail(Error(fmt::format(msg::BUILD_ENCODING_REFUSED, *encoding)));
    }
    if (head.content_length && *head.content_length > UPDATE_SIZE_LIMIT) {
      return fail(Error(std::string(msg::DECLARED_TOO_LARGE)));
    }
    // A client calls this once; a second head would replace the buffer that
    // the hashing thread reads, so it fails the download instead.
    if (body_) {
      return fail(read_failed(msg::SECOND_HEAD));
    }
    // Address space only: memory is committed as data arrives, so a body
    // that ends early costs no more than its length.
    try {
      body_.emplace(static_cast<std::size_t>(head.content_length.value_or(UPDATE_SIZE_LIMIT)));
    } catch (const std::bad_alloc&) {
      return fail(read_failed(msg::OUT_OF_MEMORY));
    }
    if (head.content_length.value_or(UPDATE_SIZE_LIMIT) >= LARGE_BUFFER_BYTES) {
      try {
        background_.emplace(body_->data());
      } catch (const std::system_error&) {
        // No thread to spare: hash on this one.
      }
    }
    return {};
  }

  [[nodiscard]] Status on_body(std::span<const std::uint8_t> piece) override {
    // The buffer holds the declared length, or the limit when none was
    // declared: a body longer than either is cut off here.
    switch (body_->append(piece)) {
      case DownloadBuffer::Append::done:
        break;
      case DownloadBuffer::Append::full:
        return fail(Error(std::string(msg::BODY_TOO_LARGE)));
      case DownloadBuffer::Append::out_of_memory:
        return fail(read_failed(msg::OUT_OF_MEMORY));
    }
    if (background_) {
      background_->publish(body_->size());
    } else {
      hasher_.update(piece);
      markers_.scan(body_->bytes());
    }
    return {};
  }

  // Once the whole body is in: its digest, and its markers.
  std::string digest_hex() {
    return digest::to_hex(background_ ? background_->finish() : hasher_.finish());
  }
  // Call after digest_hex().
  const BuildMarkerScanner& markers() {
    BuildMarkerScanner& scanner = background_ ? background_->markers() : markers_;
    scanner.finish(body_->bytes());
    return scanner;
  }
  // Call after digest_hex(): nothing reads the bytes any more.
  DownloadBuffer take_body() { return std::move(*body_); }

 private:
  // The handler's own verdicts come back from the client unchanged.
  [[nodiscard]] static Status fail(Error error) {
    return std::unexpected(std::move(error).with_kind(ErrorKind::refused));
  }
  // A body that could not be taken in, for `cause`.
  static Error read_failed(std::string_view cause) {
    return Error(std::string(msg::READ_FAILED), Error(std::string(cause)));
  }

  std::optional<DownloadBuffer> body_;  // made by the head (called once, before any body)
  digest::Sha256 hasher_;
  BuildMarkerScanner markers_;
  std::optional<BackgroundHasher> background_;  // reads body_
};

// The download's message for a failed transfer: the transport's error
// becomes the cause of the message for its stage; the handler's own stays.
Error download_error(Error transfer) {
  switch (transfer.kind()) {
    case ErrorKind::no_response:
      return Error(std::string(msg::SEND_FAILED), std::move(transfer));
    case ErrorKind::broken_response:
      return Error(std::string(msg::READ_FAILED), std::move(transfer));
    default:
      return transfer;
  }
}

// The announced digest against the one computed over the body.
[[nodiscard]] Status check_digest(const UpdateMetadata& announcement, std::string_view computed) {
  if (!base::equal_ignoring_ascii_case(unicode::trim_unicode_whitespace(announcement.sha256),
                                       computed)) {
    return std::unexpected(Error(fmt::format(msg::DIGEST_MISMATCH, announcement.sha256, computed)));
  }
  return {};
}

// The announced signature over the digest text exactly as received.
[[nodiscard]] Status check_signature(const UpdateMetadata& announcement,
                                     std::string_view verifying_key_hex) {
  if (!announcement.signature_hex) {
    return std::unexpected(
        Error(fmt::format(msg::SIGNATURE_ABSENT, announcement.version_available)));
  }
  const std::span<const std::uint8_t> signed_text(
      reinterpret_cast<const std::uint8_t*>(announcement.sha256.data()),
      announcement.sha256.size());
  Status signature = verify_ed25519(verifying_key_hex, signed_text, *announcement.signature_hex);
  if (!signature) {
    return std::unexpected(Error(std::string(msg::SIGNATURE_FAILED), std::move(signature.error())));
  }
  return {};
}

// The signature covers the digest, not the version: the build's own marker
// must name the announced version, or an older signed build could be
// offered as a newer one.
[[nodiscard]] Status check_build_version(const UpdateMetadata& announcement,
                                         const BuildMarkerScanner& markers) {
  if (markers.count() == 0) {
    return std::unexpected(Error(std::string(msg::NO_BUILD_VERSION)));
  }
  if (markers.count() > 1) {
    return std::unexpected(Error(std::string(msg::SEVERAL_BUILD_VERSIONS)));
  }
  if (is_newer_version(markers.version(), announcement.version_available) ||
      is_newer_version(announcement.version_available, markers.version())) {
    return std::unexpected(Error(fmt::format(msg::BUILD_VERSION_MISMATCH, markers.version(),
                                             announcement.version_available)));
  }
  return {};
}

// One key signs every platform's build: only the header tells a build for
// another platform, which would not start here, from this one's.
[[nodiscard]] Status check_platform(std::span<const std::uint8_t> body) {
  const ExecutableKind native = native_executable_kind();
  const ExecutableKind found = read_executable_kind(body);
  if (found == native) return {};
  // "is for x86-64 PE, not ..." but "is not an executable (...), not ...".
  if (found.format == ExecutableFormat::none) {
    return std::unexpected(
        Error(fmt::format(msg::BUILD_NOT_EXECUTABLE, describe(found), describe(native))));
  }
  return std::unexpected(
      Error(fmt::format(msg::BUILD_FOR_OTHER_PLATFORM, describe(found), describe(native))));
}

}  // namespace

Result<DownloadBuffer> download_and_verify(HttpClient& client, const UpdateMetadata& announcement,
                                           std::string_view verifying_key_hex, LineSink& sink) {
  sink.out(fmt::format(msg::DOWNLOADING_LINE, announcement.version_available,
                       announcement.download_url));

  DownloadHandler handler;
  Status transfer = client.get(announcement.download_url, handler);
  if (!transfer) return std::unexpected(download_error(std::move(transfer.error())));

  const std::string computed = handler.digest_hex();
  const BuildMarkerScanner& markers = handler.markers();
  DownloadBuffer body = handler.take_body();
  // In this order: the first check that fails decides.
  Status checked = check_digest(announcement, computed);
  if (checked) checked = check_signature(announcement, verifying_key_hex);
  if (checked) checked = check_build_version(announcement, markers);
  if (checked) checked = check_platform(body);
  if (!checked) return std::unexpected(std::move(checked.error()));

  sink.out(fmt::format(msg::VERIFIED_LINE, announcement.version_available, body.size()));
  return body;
}

namespace {

class BoundedHandler final : public ResponseHandler {
 public:
  explicit BoundedHandler(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  [[nodiscard]] Status on_head(const ResponseHead& head) override {
    response_.status = head.status;
    // The body of an answer the caller takes (2xx) must be what was asked
    // for; other answers are the caller's to judge by their status.
    if (const auto encoding = unasked_encoding(head);
        encoding && head.status >= 200 && head.status <= 299) {
      return std::unexpected(
          Error(ErrorKind::refused, fmt::format(msg::FEED_ENCODING_REFUSED, *encoding)));
    }
    if (head.content_length && *head.content_length > max_bytes_) return too_large();
    return {};
  }

  [[nodiscard]] Status on_body(std::span<const std::uint8_t> piece) override {
    if (response_.body.size() + piece.size() > max_bytes_) return too_large();
    response_.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  }

  BoundedResponse take() { return std::move(response_); }

 private:
  [[nodiscard]] Status too_large() const {
    return std::unexpected(
        Error(ErrorKind::refused, fmt::format(msg::RESPONSE_TOO_LARGE, max_bytes_)));
  }

  std::size_t max_bytes_;
  BoundedResponse response_;
};

}  // namespace

Result<BoundedResponse> fetch_bounded(HttpClient& client, std::string_view url,
                                      std::chrono::milliseconds timeout, std::size_t max_bytes) {
  BoundedHandler handler(max_bytes);
  RequestOptions options;
  options.timeout = timeout;
  Status transfer = client.get(url, handler, options);
  if (!transfer) {
    switch (transfer.error().kind()) {
      case ErrorKind::no_response:
        return std::unexpected(
            Error(std::string(msg::REQUEST_FAILED), std::move(transfer.error())));
      case ErrorKind::broken_response:
        return std::unexpected(
            Error(std::string(msg::BODY_READ_FAILED), std::move(transfer.error())));
      default:
        return std::unexpected(std::move(transfer.error()));  // the size refusal
    }
  }
  return handler.take();
}

}  // namespace self_update
