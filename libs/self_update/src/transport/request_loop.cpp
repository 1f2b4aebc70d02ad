/*
 * Runs one GET as a chain of hops on a single transfer, hands the response to the handler and lets
 * another thread break it off. The transfer stays in a lock-guarded list while the request runs,
 * which is how a cancellation finds it. The sink notes what the handler got and whether it
 * refused, and the redirect loop reads those notes after each hop.
 */
#include "transport/request_loop.hpp"

#include <algorithm>

#include "transport/transport_error.hpp"

namespace self_update::detail {

Status HopSink::head(const ResponseHead& head) {
  // Set before the handler runs, so that a head it refuses still counts as delivered.
  outcome_.head_delivered = true;
  Status accepted = handler_.on_head(head);
  if (!accepted) outcome_.handler_stopped = true;
  return accepted;
}

Status HopSink::body(std::span<const std::uint8_t> piece) {
  Status taken = handler_.on_body(piece);
  if (!taken) outcome_.handler_stopped = true;
  return taken;
}

// A transfer entering after cancel() is interrupted under the lock, as one
// in progress at cancel() is: none can slip between the two.
InFlight::Entry::Entry(InFlight& in_flight, Transfer& transfer)
    : in_flight_(in_flight), transfer_(transfer) {
  const std::lock_guard lock(in_flight_.mutex_);
  in_flight_.transfers_.push_back(&transfer_);
  if (in_flight_.cancelled_) transfer_.interrupt();
}

InFlight::Entry::~Entry() {
  const std::lock_guard lock(in_flight_.mutex_);
  std::erase(in_flight_.transfers_, &transfer_);
}

void InFlight::cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (Transfer* transfer : transfers_) transfer->interrupt();
}

bool InFlight::cancelled() {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

Status RequestLoop::get(std::string_view url, ResponseHandler& handler,
                        const RequestOptions& options) {
  const Deadline deadline = Deadline::for_request(options_, options);
  const std::unique_ptr<Transfer> transfer = back_end_->start_transfer();
  // Declared after the transfer, so it is destroyed first: the register drops its pointer before
  // the transfer is freed.
  const InFlight::Entry entry(in_flight_, *transfer);
  return get_following_redirects(url, options_.max_redirects,
                                 [&](const UrlParts& hop, HopOutcome& outcome) -> Status {
                                   // Comes before the deadline check, so a request both cancelled
                                   // and late reports the cancellation.
                                   if (in_flight_.cancelled())
                                     return std::unexpected(Error(TRANSFER_CANCELLED));
                                   if (deadline.passed()) return std::unexpected(Error(TIMED_OUT));
                                   HopSink sink(handler, outcome);
                                   return transfer->send_hop(hop, deadline, sink);
                                 });
}

}  // namespace self_update::detail
