#include "transport/curl/http_client_curl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "self_update/http_client.hpp"
#include "transport/curl/curl_api.hpp"
#include "transport/redirects.hpp"
#include "transport/response_head.hpp"
#include "transport/url.hpp"
#include "transport/user_agent.hpp"

namespace self_update {
namespace {

using detail::CurlApi;
using Clock = std::chrono::steady_clock;

constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;
// Upper bound of one wait for socket activity; a wakeup or curl's own timers
// end it sooner.
constexpr int POLL_WAIT_MS = 1000;
// Without CURLOPT_QUICK_EXIT the client keeps the deadline itself, and
// libcurl's own timer is set this much later so that ours comes first.
constexpr long CURL_TIMER_LAG_MS = 1000;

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

// One HTTP exchange (one hop of a redirect chain) and what the callbacks saw.
struct Exchange {
  const CurlApi* api = nullptr;
  CURL* easy = nullptr;
  ResponseHandler* handler = nullptr;
  detail::HeadLineReader head_lines;
  bool head_delivered = false;
  bool redirect = false;  // the response is a redirect: head_lines holds its Location
  std::optional<Error> handler_error;
  bool handler_stopped = false;  // handler_error is the handler's own

  // Called at the blank line ending a header block. Interim (1xx) heads are
  // skipped; a redirect is remembered instead of delivered.
  bool end_of_head() {
    long status = 0;
    api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const detail::HeadKind kind = detail::classify_head(status, head_lines.location_seen());
    switch (kind) {
      case detail::HeadKind::interim:
        head_lines.decide(kind);
        return true;
      case detail::HeadKind::redirect:
        head_lines.decide(kind);
        redirect = true;
        return true;
      case detail::HeadKind::final:
        break;
    }
    return deliver_head(status);
  }

  bool deliver_head(long status) {
    head_lines.decide(detail::HeadKind::final);
    head_delivered = true;
    ResponseHead head;
    head.status = status;
    curl_off_t length = -1;
    if (api->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    head.content_encoding = head_lines.content_encoding();
    Status st = handler->on_head(head);
    if (!st) {
      handler_error = std::move(st.error());
      handler_stopped = true;
      return false;
    }
    return true;
  }

  // libcurl's callbacks are C functions: no exception may leave them. One
  // thrown inside (an allocation failing, a handler throwing) stops the
  // transfer, and `get` returns it as an ordinary error.
  template <class Body>
  static std::size_t guarded(Exchange& self, Body&& body) noexcept {
    try {
      return body();
    } catch (const std::exception& e) {
      self.handler_error = Error(fmt::format("Transfer stopped: {}", e.what()));
    } catch (...) {
      self.handler_error = Error("Transfer stopped by an unknown exception");
    }
    return 0;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    return guarded(self, [&] { return self.header_line(data, size * count); });
  }

  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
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
    if (redirect || length == 0) return length;
    if (!head_delivered) {
      long status = 0;
      api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (!deliver_head(status)) return 0;
    }
    Status st = handler->on_body(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
    if (!st) {
      handler_error = std::move(st.error());
      handler_stopped = true;
      return 0;
    }
    return length;
  }
};

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::shared_ptr<const CurlApi> api, HttpClientOptions options)
      : api_(std::move(api)),
        options_(std::move(options)),
        user_agent_(detail::user_agent("linux")) {}

  [[nodiscard]] Status get(std::string_view url, ResponseHandler& handler,
                           const RequestOptions& options) override {
    const std::chrono::milliseconds timeout =
        options.timeout.count() != 0 ? options.timeout : options_.timeout;
    std::optional<Clock::time_point> deadline;
    if (timeout.count() > 0) deadline = Clock::now() + timeout;

    Multi multi(*this);
    return detail::get_following_redirects(
        url, options_.max_redirects,
        [&](const detail::UrlParts& hop, detail::HopOutcome& outcome) -> Status {
          if (multi.handle == nullptr) {
            return std::unexpected(Error("Out of memory creating a transfer"));
          }
          Exchange exchange;
          Status result = run_exchange(multi, hop, handler, deadline, exchange);
          outcome.head_delivered = exchange.head_delivered;
          outcome.handler_stopped = exchange.handler_stopped;
          if (result && exchange.redirect) outcome.location = exchange.head_lines.location();
          return result;
        });
  }

  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (CURLM* multi : active_) api_->multi_wakeup(multi);
  }

 private:
  // A multi handle registered for `cancel` for the length of one `get`.
  struct Multi {
    explicit Multi(CurlHttpClient& client) : owner(client), handle(client.api_->multi_init()) {
      if (handle == nullptr) return;
      std::lock_guard lock(owner.mutex_);
      owner.active_.insert(handle);
    }
    ~Multi() {
      if (handle == nullptr) return;
      {
        std::lock_guard lock(owner.mutex_);
        owner.active_.erase(handle);
      }
      if (!left_behind) owner.api_->multi_cleanup(handle);
    }
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    CurlHttpClient& owner;
    CURLM* handle;
    bool left_behind = false;  // with a transfer still resolving (see leave_behind)
  };

  // How one exchange is stopped in time.
  struct Limits {
    // libcurl forgets the resolver thread of a transfer it ends early.
    bool quick_exit = false;
    // When the client gives the transfer up by itself: only without
    // quick_exit, since libcurl's own timeout would join that thread.
    std::optional<Clock::time_point> give_up_at;
  };

  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  [[nodiscard]] Status configure(CURL* easy, const detail::UrlParts& url, Exchange& exchange,
                                 char* error_buffer, std::optional<Clock::time_point> deadline,
                                 Limits& limits) const {
    const CurlApi& api = *api_;
    // libcurl gets the URL as the parser saw it, and copies the text.
    const std::string text = detail::url_text(url);
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = api.easy_setopt(easy, option, value);
    };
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
    if (rc == CURLE_OK) {
      const CURLcode quick = api.easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
      limits.quick_exit = quick == CURLE_OK;
      if (quick != CURLE_OK && quick != CURLE_UNKNOWN_OPTION) rc = quick;
    }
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
    if (options_.ca_pem_override) {
      curl_blob blob{};
      blob.data = const_cast<char*>(options_.ca_pem_override->data());
      blob.len = options_.ca_pem_override->size();
      blob.flags = CURL_BLOB_COPY;
      set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
      set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
      set(CURLOPT_CAINFO_BLOB, &blob);
    } else if (rc == CURLE_OK) {
      rc = detail::apply_tls_defaults(api, easy);
    }
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(Error("Timeout was reached"));
      if (limits.quick_exit) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(left));
      } else {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(left) + CURL_TIMER_LAG_MS);
        limits.give_up_at = deadline;
      }
    }
    set(CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    set(CURLOPT_WRITEFUNCTION, &Exchange::on_data);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    if (rc != CURLE_OK) return std::unexpected(curl_error(api, rc, nullptr));
    return {};
  }

  [[nodiscard]] Status run_exchange(Multi& multi, const detail::UrlParts& url,
                                    ResponseHandler& handler,
                                    std::optional<Clock::time_point> deadline, Exchange& exchange) {
    const CurlApi& api = *api_;
    if (cancelled()) return std::unexpected(Error("Transfer cancelled"));

    CURL* easy = api.easy_init();
    if (easy == nullptr) return std::unexpected(Error("Out of memory creating a transfer"));
    exchange.api = &api;
    exchange.easy = easy;
    exchange.handler = &handler;
    char error_buffer[CURL_ERROR_SIZE] = {};

    Limits limits;
    Status result = configure(easy, url, exchange, error_buffer, deadline, limits);
    if (result) {
      const CURLMcode added = api.multi_add_handle(multi.handle, easy);
      if (added != CURLM_OK) {
        result = std::unexpected(Error(api.multi_strerror(added)));
      } else {
        bool given_up = false;
        result = drive(multi.handle, easy, error_buffer, limits.give_up_at, given_up);
        if (given_up && !limits.quick_exit && still_resolving(api, easy)) {
          // Nothing of this exchange may be reached from the transfer any more.
          api.easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
          api.easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
          api.easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
          leave_behind(multi.handle, easy);
          multi.left_behind = true;
          return result;
        }
        api.multi_remove_handle(multi.handle, easy);
      }
    }
    api.easy_cleanup(easy);

    if (exchange.handler_error) return std::unexpected(std::move(*exchange.handler_error));
    return result;
  }

  // Runs the transfer of `easy` on `multi` to its end, until cancelled or
  // until `give_up_at`; `given_up` tells the last two from the first.
  [[nodiscard]] Status drive(CURLM* multi, CURL* easy, const char* error_buffer,
                             std::optional<Clock::time_point> give_up_at, bool& given_up) {
    const CurlApi& api = *api_;
    int running = 1;
    for (;;) {
      CURLMcode mc = api.multi_perform(multi, &running);
      if (mc != CURLM_OK) return std::unexpected(Error(api.multi_strerror(mc)));
      if (running == 0) break;
      if (cancelled()) {
        given_up = true;
        return std::unexpected(Error("Transfer cancelled"));
      }
      int wait_ms = POLL_WAIT_MS;
      if (give_up_at) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - Clock::now()).count();
        if (left <= 0) {
          given_up = true;
          return std::unexpected(Error("Timeout was reached"));
        }
        wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left));
      }
      mc = api.multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) return std::unexpected(Error(api.multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* message = api.multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != easy) continue;
      if (message->data.result != CURLE_OK) {
        return std::unexpected(curl_error(api, message->data.result, error_buffer));
      }
      return {};
    }
    return std::unexpected(Error("Transfer ended without a result"));
  }

  std::shared_ptr<const CurlApi> api_;
  const HttpClientOptions options_;
  const std::string user_agent_;
  std::mutex mutex_;
  bool cancelled_ = false;             // guarded by mutex_
  std::unordered_set<CURLM*> active_;  // guarded by mutex_
};

}  // namespace

Result<std::shared_ptr<HttpClient>> detail::make_curl_http_client(
    std::shared_ptr<const CurlApi> api, const HttpClientOptions& options) {
  return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>(std::move(api), options));
}

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  Result<std::shared_ptr<const CurlApi>> api = detail::curl_api();
  if (!api) return std::unexpected(api.error());
  return detail::make_curl_http_client(std::move(*api), options);
}

}  // namespace self_update
