#include "transport/curl/http_client_curl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "self_update/http_client.hpp"
#include "transport/curl/curl_api.hpp"
#include "transport/deadline.hpp"
#include "transport/request_loop.hpp"
#include "transport/response_head.hpp"
#include "transport/transport_error.hpp"
#include "transport/url.hpp"
#include "transport/user_agent.hpp"

namespace self_update {
namespace {

using detail::Clock;
using detail::CurlApi;
using detail::Deadline;
using detail::HopSink;

constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;
// Upper bound of one wait for socket activity; a wakeup or curl's own timers
// end it sooner.
constexpr int POLL_WAIT_MS = 1000;

// This client's own texts; libcurl names the other failures.
constexpr const char* OUT_OF_MEMORY = "Out of memory creating a transfer";
constexpr const char* NO_RESULT = "Transfer ended without a result";
constexpr const char* STOPPED_BY_EXCEPTION = "Transfer stopped: {}";
constexpr const char* STOPPED_BY_UNKNOWN_EXCEPTION = "Transfer stopped by an unknown exception";

// Transfers given up while libcurl's resolver thread was still waiting in
// getaddrinfo, on a libcurl without CURLOPT_QUICK_EXIT (older than 7.87).
// Removing or cleaning up such a transfer joins that thread, that is waits
// for as long as the DNS server takes to answer (an unreachable one: many
// seconds), at the end of a feed check or of the program. They are left as
// they are for the rest of the process instead, never driven again; this
// list keeps them reachable so that leak checkers do not report them. At
// most a few per run get here: a feed check that timed out, a download
// cancelled at exit.
void leave_behind(CURLM* multi, CURL* easy) noexcept {
  static std::mutex mutex;
  static auto* const left = new std::vector<std::pair<CURLM*, CURL*>>();
  try {
    const std::lock_guard lock(mutex);
    left->emplace_back(multi, easy);
  } catch (...) {
    // Out of memory: the handles stay allocated all the same, unlisted.
  }
}

bool still_resolving(const detail::CurlApi& api, CURL* easy) {
  curl_off_t lookup_us = 0;
  return api.easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup_us) == CURLE_OK &&
         lookup_us == 0;
}

// libcurl's text for `code` ("Timeout was reached", "Couldn't connect to
// server", ...), with the transfer's own detail, when there is one, as the
// cause ("Operation timed out after 2000 milliseconds with 0 bytes
// received", "SSL certificate problem: certificate has expired", ...).
Error curl_error(const CurlApi& api, CURLcode code, const char* detail) {
  std::string text = api.easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') return Error(std::move(text), Error(detail));
  return Error(std::move(text));
}

// The response of one hop as libcurl's callbacks hand it over, header line
// by header line and then body piece by piece, passed on to the hop's sink:
// interim (1xx) heads are skipped, a redirect's Location goes to the sink
// and its body nowhere, a final head and its body to the handler.
struct CurlResponseReader {
  const CurlApi* api = nullptr;
  CURL* easy = nullptr;
  HopSink* sink = nullptr;
  detail::HeadLineReader head_lines;
  // What a callback stopped the transfer with: the handler's error, or an
  // exception thrown inside.
  std::optional<Error> stopped_by;

  long response_status() const {
    long status = 0;
    api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Called at the blank line ending a header block; false stops the transfer.
  bool end_of_head() {
    const long status = response_status();
    const detail::HeadKind kind = detail::classify_head(status, head_lines.location_seen());
    switch (kind) {
      case detail::HeadKind::interim:
        head_lines.decide(kind);
        return true;
      case detail::HeadKind::redirect:
        head_lines.decide(kind);
        sink->redirect(head_lines.location());
        return true;
      case detail::HeadKind::final:
        break;
    }
    return deliver_head(status);
  }

  bool deliver_head(long status) {
    head_lines.decide(detail::HeadKind::final);
    ResponseHead head;
    head.status = status;
    curl_off_t length = -1;
    if (api->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    head.content_encoding = head_lines.content_encoding();
    return keep_going(sink->head(head));
  }

  bool keep_going(Status status) {
    if (status) return true;
    stopped_by = std::move(status.error());
    return false;
  }

  // libcurl's callbacks are C functions: no exception may leave them. One
  // thrown inside (an allocation failing, a handler throwing) stops the
  // transfer, and `get` returns it as an ordinary error.
  template <class Body>
  static std::size_t guarded(CurlResponseReader& self, Body&& body) noexcept {
    try {
      return body();
    } catch (const std::exception& e) {
      self.stopped_by = Error(fmt::format(STOPPED_BY_EXCEPTION, e.what()));
    } catch (...) {
      self.stopped_by = Error(STOPPED_BY_UNKNOWN_EXCEPTION);
    }
    return 0;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<CurlResponseReader*>(user);
    return guarded(self, [&] { return self.header_line(data, size * count); });
  }

  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<CurlResponseReader*>(user);
    return guarded(self, [&] { return self.body_piece(data, size * count); });
  }

  std::size_t header_line(char* data, std::size_t length) {
    // Lines after the head are trailers; those after a redirect's are unused.
    if (head_lines.line(std::string_view(data, length)) ==
        detail::HeadLineReader::Step::end_of_block) {
      return end_of_head() ? length : 0;
    }
    return length;
  }

  std::size_t body_piece(char* data, std::size_t length) {
    if (sink->redirected() || length == 0) return length;
    if (!sink->head_delivered() && !deliver_head(response_status())) return 0;
    const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), length);
    return keep_going(sink->body(piece)) ? length : 0;
  }
};

// Sets libcurl options on one easy handle in turn, keeping the first
// refusal; once one is refused the rest are skipped.
class OptionSetter {
 public:
  OptionSetter(const CurlApi& api, CURL* easy) : api_(api), easy_(easy) {}

  template <class Value>
  void operator()(CURLoption option, Value value) {
    if (rc_ == CURLE_OK) rc_ = api_.easy_setopt(easy_, option, value);
  }

  // An option that an older libcurl does not know, which is no refusal;
  // returns whether the library took it.
  bool if_known(CURLoption option, long value) {
    if (rc_ != CURLE_OK) return false;
    const CURLcode rc = api_.easy_setopt(easy_, option, value);
    if (rc != CURLE_OK && rc != CURLE_UNKNOWN_OPTION) rc_ = rc;
    return rc == CURLE_OK;
  }

  // Options that `apply(api, easy)` sets, returning libcurl's code.
  template <class Apply>
  void with(Apply&& apply) {
    if (rc_ == CURLE_OK) rc_ = apply(api_, easy_);
  }

  CURLcode result() const { return rc_; }

 private:
  const CurlApi& api_;
  CURL* easy_;
  CURLcode rc_ = CURLE_OK;
};

// How one hop is stopped in time.
struct Limits {
  // libcurl forgets the resolver thread of a transfer it ends early.
  bool quick_exit = false;
  // When the client gives the transfer up by itself: only without
  // quick_exit, since libcurl's own timeout would join that thread.
  std::optional<Clock::time_point> give_up_at;
};

// libcurl's set-up of this client: the library, the trusted roots, the
// options of every transfer.
class CurlBackEnd final : public detail::BackEnd {
 public:
  CurlBackEnd(std::shared_ptr<const CurlApi> api, const HttpClientOptions& options)
      : api_(std::move(api)),
        ca_pem_override_(options.ca_pem_override),
        user_agent_(detail::user_agent("linux")) {}

  std::unique_ptr<detail::Transfer> start_transfer() override;

  const CurlApi& api() const { return *api_; }

  // Sets the options of the hop to `url` on `easy`, its callbacks reading
  // into `reader`; `limits` says how the hop is to be stopped in time.
  [[nodiscard]] Status configure(CURL* easy, const detail::UrlParts& url,
                                 CurlResponseReader& reader, char* error_buffer,
                                 const Deadline& deadline, Limits& limits) const {
    OptionSetter set(*api_, easy);
    // libcurl gets the URL as the parser saw it, and copies the text.
    const std::string text = detail::url_text(url);
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, text.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    // A transfer ended early (timed out, cancelled) while the name is still
    // being resolved is otherwise cleaned up by joining libcurl's resolver
    // thread, stuck in getaddrinfo for as long as the DNS server takes: the
    // feed check would overrun its cap and the program's exit would wait.
    // With this option libcurl lets that thread end by itself. It came with
    // 7.87; an older library refuses it and the client keeps its own
    // deadline and leaves such transfers behind (see leave_behind).
    limits.quick_exit = set.if_known(CURLOPT_QUICK_EXIT, 1L);
    set_request_options(set, url);
    set_trust_options(set);
    if (Status limited = set_time_limit(set, deadline, limits); !limited) return limited;
    set(CURLOPT_HEADERFUNCTION, &CurlResponseReader::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&reader));
    set(CURLOPT_WRITEFUNCTION, &CurlResponseReader::on_data);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&reader));
    if (set.result() != CURLE_OK) return std::unexpected(curl_error(*api_, set.result(), nullptr));
    return {};
  }

 private:
  void set_request_options(OptionSetter& set, const detail::UrlParts& url) const {
    // Our one header. No Accept-Encoding is sent (CURLOPT_ACCEPT_ENCODING is
    // never set), and whatever encoding a server declares all the same is
    // handed on undecoded, for the handler to refuse.
    set(CURLOPT_USERAGENT, user_agent_.c_str());
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // A loopback host is never reached through a proxy from the environment
    // (which would send the request off the machine); others keep theirs.
    if (detail::is_loopback_host(url.host)) set(CURLOPT_NOPROXY, "*");
  }

  void set_trust_options(OptionSetter& set) const {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // An HTTPS proxy from the environment gets TLS 1.2 at least too, and its
    // certificate is checked, against libcurl's default store (the system's):
    // a proxy is the machine's setting and often has an authority of its
    // own. The built-in roots below are the origin's only (CURLOPT_CAINFO*);
    // the proxy's CURLOPT_PROXY_CAINFO* keep their defaults.
    set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (ca_pem_override_) {
      curl_blob blob{};
      blob.data = const_cast<char*>(ca_pem_override_->data());
      blob.len = ca_pem_override_->size();
      blob.flags = CURL_BLOB_COPY;
      set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
      set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
      set(CURLOPT_CAINFO_BLOB, &blob);
    } else {
      set.with(detail::apply_tls_defaults);
    }
  }

  // libcurl's own timer ends the hop at the deadline when it may forget a
  // resolver thread (quick_exit); otherwise it only backs up the client,
  // which gives the transfer up at the deadline itself.
  static Status set_time_limit(OptionSetter& set, const Deadline& deadline, Limits& limits) {
    if (!deadline.at()) return {};
    const std::chrono::milliseconds left = deadline.left();
    if (left.count() <= 0) return std::unexpected(Error(detail::TIMED_OUT));
    if (limits.quick_exit) {
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    } else {
      set(CURLOPT_TIMEOUT_MS, static_cast<long>((left + detail::LIBRARY_TIMER_MARGIN).count()));
      limits.give_up_at = deadline.at();
    }
    return {};
  }

  std::shared_ptr<const CurlApi> api_;
  const std::optional<std::string> ca_pem_override_;
  const std::string user_agent_;
};

// One request's hops on one multi handle, which keeps their connections.
class CurlTransfer final : public detail::Transfer {
 public:
  explicit CurlTransfer(const CurlBackEnd& back_end)
      : back_end_(back_end), api_(back_end.api()), multi_(api_.multi_init()) {}
  ~CurlTransfer() override {
    if (multi_ != nullptr && !left_behind_) api_.multi_cleanup(multi_);
  }
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  [[nodiscard]] Status send_hop(const detail::UrlParts& url, const Deadline& deadline,
                                HopSink& sink) override {
    if (multi_ == nullptr) return std::unexpected(Error(OUT_OF_MEMORY));
    CURL* easy = api_.easy_init();
    if (easy == nullptr) return std::unexpected(Error(OUT_OF_MEMORY));
    CurlResponseReader reader{&api_, easy, &sink, {}, {}};
    char error_buffer[CURL_ERROR_SIZE] = {};

    Limits limits;
    Status result = back_end_.configure(easy, url, reader, error_buffer, deadline, limits);
    if (result) {
      const CURLMcode added = api_.multi_add_handle(multi_, easy);
      if (added != CURLM_OK) {
        result = std::unexpected(Error(api_.multi_strerror(added)));
      } else {
        bool given_up = false;
        result = drive(easy, error_buffer, limits.give_up_at, given_up);
        if (given_up && !limits.quick_exit && still_resolving(api_, easy)) {
          abandon(easy);
          return result;
        }
        api_.multi_remove_handle(multi_, easy);
      }
    }
    api_.easy_cleanup(easy);

    if (reader.stopped_by) return std::unexpected(std::move(*reader.stopped_by));
    return result;
  }

  void interrupt() override {
    interrupted_ = true;
    if (multi_ != nullptr) api_.multi_wakeup(multi_);
  }

 private:
  // Runs the transfer of `easy` to its end, until interrupted or until
  // `give_up_at`; `given_up` tells the last two from the first.
  [[nodiscard]] Status drive(CURL* easy, const char* error_buffer,
                             std::optional<Clock::time_point> give_up_at, bool& given_up) {
    int running = 1;
    for (;;) {
      CURLMcode mc = api_.multi_perform(multi_, &running);
      if (mc != CURLM_OK) return std::unexpected(Error(api_.multi_strerror(mc)));
      if (running == 0) break;
      if (interrupted_) {
        given_up = true;
        return std::unexpected(Error(detail::TRANSFER_CANCELLED));
      }
      int wait_ms = POLL_WAIT_MS;
      if (give_up_at) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - Clock::now()).count();
        if (left <= 0) {
          given_up = true;
          return std::unexpected(Error(detail::TIMED_OUT));
        }
        wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left));
      }
      mc = api_.multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) return std::unexpected(Error(api_.multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* message = api_.multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != easy) continue;
      if (message->data.result != CURLE_OK) {
        return std::unexpected(curl_error(api_, message->data.result, error_buffer));
      }
      return {};
    }
    return std::unexpected(Error(NO_RESULT));
  }

  // Leaves the transfer of `easy`, still resolving, behind with this multi
  // handle (see leave_behind).
  void abandon(CURL* easy) {
    // Nothing of this hop may be reached from the transfer any more.
    api_.easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    api_.easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    api_.easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    leave_behind(multi_, easy);
    left_behind_ = true;
  }

  const CurlBackEnd& back_end_;
  const CurlApi& api_;
  CURLM* const multi_;  // null when out of memory
  std::atomic<bool> interrupted_{false};
  bool left_behind_ = false;  // with a transfer still resolving (see leave_behind)
};

std::unique_ptr<detail::Transfer> CurlBackEnd::start_transfer() {
  return std::make_unique<CurlTransfer>(*this);
}

}  // namespace

Result<std::shared_ptr<HttpClient>> detail::make_curl_http_client(
    std::shared_ptr<const CurlApi> api, const HttpClientOptions& options) {
  return std::shared_ptr<HttpClient>(std::make_shared<detail::RequestLoop>(
      options, std::make_unique<CurlBackEnd>(std::move(api), options)));
}

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  Result<std::shared_ptr<const CurlApi>> api = detail::curl_api();
  if (!api) return std::unexpected(api.error());
  return detail::make_curl_http_client(std::move(*api), options);
}

}  // namespace self_update
