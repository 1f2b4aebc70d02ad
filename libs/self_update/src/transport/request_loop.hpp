#pragma once

// The request loop both HTTP clients share: the one HttpClient of every
// platform, on a back end (transport/curl/, transport/winhttp/) that
// supplies only the sending of one hop and its interruption, besides its own
// set-up. The loop owns the rest of a request's life: the redirects and
// their rule (redirects.hpp), the deadline (deadline.hpp), the register of
// the requests in progress that `cancel` reaches, the stage a failure
// happened in and the transport's own texts (transport_error.hpp).

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "self_update/http_client.hpp"
#include "transport/deadline.hpp"
#include "transport/redirects.hpp"
#include "transport/url.hpp"

namespace self_update::detail {

// Where a back end puts the response of one hop, for the handler or for the
// redirect loop. Used on the hop's thread only; lives for one hop.
class HopSink {
 public:
  HopSink(ResponseHandler& handler, HopOutcome& outcome) : handler_(handler), outcome_(outcome) {}
  HopSink(const HopSink&) = delete;
  HopSink& operator=(const HopSink&) = delete;

  // The response is a redirect to `location`, its Location value as the
  // server sent it: the loop follows it once the hop has ended without an
  // error. The handler sees neither its head nor its body, which the back
  // end skips.
  void redirect(std::string location) { outcome_.location = std::move(location); }

  // Hands the final head to the handler: once, before any body piece.
  // Returns the handler's error, with which the back end ends the hop.
  [[nodiscard]] Status head(const ResponseHead& head);

  // Hands a non-empty piece of the final response's body to the handler;
  // returns its error as head() does.
  [[nodiscard]] Status body(std::span<const std::uint8_t> piece);

  bool redirected() const { return outcome_.location.has_value(); }
  bool head_delivered() const { return outcome_.head_delivered; }

 private:
  ResponseHandler& handler_;
  HopOutcome& outcome_;
};

// One request as a back end carries it out, hop after hop.
class Transfer {
 public:
  virtual ~Transfer() = default;

  // Sends one request for `url` (one the URL parser accepted) and reads its
  // response into `sink`: a redirect's Location, or the final head and then
  // the body to its end. Ends the hop with TIMED_OUT at `deadline` and with
  // TRANSFER_CANCELLED once interrupted, whatever the stage. Returns success
  // when the response was read (a redirect's body need not be); the error
  // the sink returned when the handler stopped the hop; the back end's own
  // error otherwise, which the loop marks with its stage. Called on the
  // thread of `get`, one hop after another.
  [[nodiscard]] virtual Status send_hop(const UrlParts& url, const Deadline& deadline,
                                        HopSink& sink) = 0;

  // Makes the hop in progress, if any, and every later one end promptly
  // (within milliseconds) with TRANSFER_CANCELLED. May be called from any
  // thread while the transfer lives, more than once; cannot be undone.
  virtual void interrupt() = 0;
};

// A back end with its set-up done, for the life of one client.
class BackEnd {
 public:
  virtual ~BackEnd() = default;

  // The transfer of one request, never null; it may refer to the back end,
  // which outlives it. Thread-safe.
  virtual std::unique_ptr<Transfer> start_transfer() = 0;
};

// The transfers in progress on one client, and its cancellation. Every
// member may be called from any thread.
class InFlight {
 public:
  InFlight() = default;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // Keeps `transfer`, which outlives the entry, known to cancel() for the
  // entry's life; one that enters after cancel() is interrupted at once.
  // Transfer::interrupt() runs under the register's lock, so that no
  // transfer leaves while it is interrupted: it must not enter or leave the
  // register itself.
  class Entry {
   public:
    Entry(InFlight& in_flight, Transfer& transfer);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    InFlight& in_flight_;
    Transfer& transfer_;
  };

  // Interrupts every transfer in progress, and every later one as it
  // enters. Cannot be undone.
  void cancel();

  bool cancelled();

 private:
  std::mutex mutex_;
  bool cancelled_ = false;            // guarded by mutex_
  std::vector<Transfer*> transfers_;  // guarded by mutex_
};

// An HttpClient on `back_end`, which it owns: its `get` follows redirects
// by get_following_redirects, one transfer of the back end's per request,
// with one deadline for all of its hops (Deadline::for_request); a hop
// starts only when the client has not been cancelled (else
// TRANSFER_CANCELLED) and the deadline has not passed (else TIMED_OUT).
class RequestLoop final : public HttpClient {
 public:
  RequestLoop(HttpClientOptions options, std::unique_ptr<BackEnd> back_end)
      : options_(std::move(options)), back_end_(std::move(back_end)) {}

  [[nodiscard]] Status get(std::string_view url, ResponseHandler& handler,
                           const RequestOptions& options) override;
  void cancel() override { in_flight_.cancel(); }

 private:
  const HttpClientOptions options_;
  const std::unique_ptr<BackEnd> back_end_;
  InFlight in_flight_;
};

}  // namespace self_update::detail
