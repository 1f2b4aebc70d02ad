#pragma once

#include "self_update/error.hpp"

namespace self_update::detail {

// A client's own failure, marked with the stage it happened in: before any
// response head was delivered, or while the body arrived.
inline Error transport_error(Error error, bool head_delivered) {
  return std::move(error).with_kind(head_delivered ? ErrorKind::broken_response
                                                   : ErrorKind::no_response);
}

// A client's `get`: runs `hops(head_delivered, handler_stopped)`, the request
// through its redirects, which says whether the final head reached the
// handler and whether the handler's own error ended it; that error comes back
// unchanged, any other is marked with its stage.
template <class Hops>
[[nodiscard]] Status get_marking_stage(Hops&& hops) {
  bool head_delivered = false;
  bool handler_stopped = false;
  Status result = hops(head_delivered, handler_stopped);
  if (result || handler_stopped) return result;
  return std::unexpected(transport_error(std::move(result.error()), head_delivered));
}

}  // namespace self_update::detail
