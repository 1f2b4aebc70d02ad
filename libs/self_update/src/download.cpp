#include "self_update/download.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/ascii.hpp"
#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "large_pages/large_pages.hpp"
#include "self_update/build_version.hpp"
#include "self_update/ed25519.hpp"
#include "self_update/text.hpp"
#include "self_update/version.hpp"

namespace self_update {
namespace {

constexpr std::string_view SEND_FAILED = "Failed to send update download request";
constexpr std::string_view READ_FAILED = "Error reading response chunk";
constexpr std::string_view DECLARED_TOO_LARGE =
    "Update payload exceeds maximum allowed limit (150 MB)";
constexpr std::string_view BODY_TOO_LARGE =
    "Update binary download exceeded 150 MB safety threshold. Download aborted.";
constexpr std::string_view SIGNATURE_FAILED =
    "[OTA SECURITY] Ed25519 signature verification FAILED \u2014 binary rejected and discarded. "
    "Possible supply-chain tampering detected.";

constexpr std::string_view NO_BUILD_VERSION =
    "[OTA SECURITY] Downloaded build declares no version; update refused";
constexpr std::string_view SEVERAL_BUILD_VERSIONS =
    "[OTA SECURITY] Downloaded build declares more than one version; update refused";

// From this size on the buffer is worth backing with large pages.
constexpr std::size_t LARGE_BUFFER_BYTES = 8 * 1024 * 1024;

// Hashes a buffer that is being filled front to back and looks for its
// build-version markers, on a thread of its own, so that this work on a large
// body overlaps with receiving it. The writer
// publishes how many bytes are written; the bytes must stay in place and
// unchanged until the hasher is closed.
class BackgroundHasher {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  explicit BackgroundHasher(const std::uint8_t* data) : data_(data), thread_([this] { run(); }) {}
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;
  ~BackgroundHasher() { close(); }

  void publish(std::size_t written) noexcept {
    state_.store(written, std::memory_order_release);
    state_.notify_one();
  }

  // The digest of every published byte.
  digest::Sha256Digest finish() {
    close();
    return hasher_.finish();
  }

  // The markers of every published byte; call after finish().
  BuildMarkerScanner& markers() { return markers_; }

 private:
  static constexpr std::uint64_t CLOSED = std::uint64_t{1} << 63;

  void close() noexcept {
    if (thread_.joinable()) {
      state_.fetch_or(CLOSED, std::memory_order_release);
      state_.notify_one();
      thread_.join();
    }
  }

  void run() {
    std::size_t hashed = 0;
    for (;;) {
      const std::uint64_t state = state_.load(std::memory_order_acquire);
      const auto written = static_cast<std::size_t>(state & ~CLOSED);
      if (written > hashed) {
        hasher_.update(std::span<const std::uint8_t>(data_ + hashed, written - hashed));
        markers_.scan(std::span<const std::uint8_t>(data_, written));
        hashed = written;
      } else if ((state & CLOSED) != 0) {
        return;
      } else {
        state_.wait(state, std::memory_order_acquire);
      }
    }
  }

  const std::uint8_t* data_;
  digest::Sha256 hasher_;
  BuildMarkerScanner markers_;
  std::atomic<std::uint64_t> state_{0};  // bytes written, and CLOSED
  std::thread thread_;                   // last: starts once the rest is ready
};

// Collects the body into one buffer, hashing it and looking for its markers on
// the way in; a large one on a thread of its own, while more of it arrives.
class DownloadHandler final : public ResponseHandler {
 public:
  Status on_head(const ResponseHead& head) override {
    head_seen_ = true;
    if (head.status < 200 || head.status > 299) {
      return fail(Error(
          fmt::format("Update server returned HTTP error: {}", http_status_text(head.status))));
    }
    if (head.content_length && *head.content_length > UPDATE_SIZE_LIMIT) {
      return fail(Error(std::string(DECLARED_TOO_LARGE)));
    }
    if (!body_.empty() || background_) {
      return {};  // a second head: the buffer stays where it is
    }
    // Capacity only: pages are touched as data arrives, so a body that ends
    // early costs no more than its length, and the bytes are never moved.
    try {
      body_.reserve(static_cast<std::size_t>(head.content_length.value_or(UPDATE_SIZE_LIMIT)));
    } catch (const std::bad_alloc&) {
      return fail(Error(std::string(READ_FAILED), Error("Out of memory for the download buffer")));
    }
    if (body_.capacity() >= LARGE_BUFFER_BYTES) {
      large_pages::advise(body_.data(), body_.capacity());
      try {
        background_.emplace(body_.data());
      } catch (const std::system_error&) {
        // No thread to spare: hash on this one.
      }
    }
    return {};
  }

  Status on_body(std::span<const std::uint8_t> piece) override {
    if (body_.size() + piece.size() > UPDATE_SIZE_LIMIT ||
        body_.size() + piece.size() > body_.capacity()) {
      return fail(Error(std::string(BODY_TOO_LARGE)));
    }
    body_.insert(body_.end(), piece.begin(), piece.end());
    if (background_) {
      background_->publish(body_.size());
    } else {
      hasher_.update(piece);
      markers_.scan(body_);
    }
    return {};
  }

  bool head_seen() const { return head_seen_; }
  // The failure this handler reported, if the transfer ended because of it.
  const std::optional<Error>& own_failure() const { return own_failure_; }
  std::vector<std::uint8_t> take_body() { return std::move(body_); }
  std::string digest_hex() {
    return digest::to_hex(background_ ? background_->finish() : hasher_.finish());
  }
  // The body's markers; call after digest_hex(), before take_body().
  const BuildMarkerScanner& markers() {
    BuildMarkerScanner& scanner = background_ ? background_->markers() : markers_;
    scanner.finish(body_);
    return scanner;
  }

 private:
  Status fail(Error error) {
    own_failure_ = error;
    return std::unexpected(std::move(error));
  }

  bool head_seen_ = false;
  std::optional<Error> own_failure_;
  std::vector<std::uint8_t> body_;
  digest::Sha256 hasher_;
  BuildMarkerScanner markers_;
  // Declared after the body it reads, so it stops before the body goes.
  std::optional<BackgroundHasher> background_;
};

}  // namespace

Result<std::vector<std::uint8_t>> download_and_verify(HttpClient& client,
                                                      const UpdateMetadata& announcement,
                                                      std::string_view verifying_key_hex,
                                                      LineSink& sink) {
  sink.out(fmt::format("[OTA UPDATER] Securely downloading update binary v{} from {}",
                       announcement.version_available, announcement.download_url));

  DownloadHandler handler;
  Status transfer = client.get(announcement.download_url, handler);
  if (!transfer) {
    if (handler.own_failure()) return std::unexpected(*handler.own_failure());
    const std::string_view message = handler.head_seen() ? READ_FAILED : SEND_FAILED;
    return std::unexpected(Error(std::string(message), std::move(transfer.error())));
  }

  const std::string computed = handler.digest_hex();
  const BuildMarkerScanner& markers = handler.markers();
  std::vector<std::uint8_t> body = handler.take_body();
  if (!base::equal_ignoring_ascii_case(trim_unicode_whitespace(announcement.sha256), computed)) {
    return std::unexpected(
        Error(fmt::format("Cryptographic integrity mismatch! Expected SHA-256: {}, Computed: {}",
                          announcement.sha256, computed)));
  }

  if (!announcement.signature_hex) {
    return std::unexpected(Error(fmt::format(
        "[OTA SECURITY] CRITICAL: Update v{} rejected \u2014 Ed25519 signature absent. All OTA "
        "binaries MUST carry a server-signed Ed25519 signature. Unsigned binary discarded.",
        announcement.version_available)));
  }
  const std::span<const std::uint8_t> signed_text(
      reinterpret_cast<const std::uint8_t*>(announcement.sha256.data()),
      announcement.sha256.size());
  Status signature = verify_ed25519(verifying_key_hex, signed_text, *announcement.signature_hex);
  if (!signature) {
    return std::unexpected(Error(std::string(SIGNATURE_FAILED), std::move(signature.error())));
  }

  // The signature covers the digest, not the version: the build's own marker
  // must name the announced version, or an older signed build could be
  // offered as a newer one.
  if (markers.count() == 0) {
    return std::unexpected(Error(std::string(NO_BUILD_VERSION)));
  }
  if (markers.count() > 1) {
    return std::unexpected(Error(std::string(SEVERAL_BUILD_VERSIONS)));
  }
  if (is_newer_version(markers.version(), announcement.version_available) ||
      is_newer_version(announcement.version_available, markers.version())) {
    return std::unexpected(Error(fmt::format(
        "[OTA SECURITY] Downloaded build declares version {} but the announcement says {}; "
        "update refused",
        markers.version(), announcement.version_available)));
  }

  sink.out(fmt::format("[OTA UPDATER] SHA-256 integrity verified successfully for v{} ({} bytes)",
                       announcement.version_available, body.size()));
  return body;
}

namespace {

class BoundedHandler final : public ResponseHandler {
 public:
  explicit BoundedHandler(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  Status on_head(const ResponseHead& head) override {
    head_seen_ = true;
    response_.status = head.status;
    if (head.content_length && *head.content_length > max_bytes_) return too_large();
    return {};
  }

  Status on_body(std::span<const std::uint8_t> piece) override {
    if (response_.body.size() + piece.size() > max_bytes_) return too_large();
    response_.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  }

  bool head_seen() const { return head_seen_; }
  bool refused() const { return refused_; }
  BoundedResponse take() { return std::move(response_); }

 private:
  Status too_large() {
    refused_ = true;
    return std::unexpected(Error(fmt::format("Response body exceeds {} bytes", max_bytes_)));
  }

  std::size_t max_bytes_;
  bool head_seen_ = false;
  bool refused_ = false;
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
    if (handler.refused()) return std::unexpected(std::move(transfer.error()));
    return std::unexpected(
        Error(handler.head_seen() ? "Error reading response body" : "Request failed",
              std::move(transfer.error())));
  }
  return handler.take();
}

}  // namespace self_update
