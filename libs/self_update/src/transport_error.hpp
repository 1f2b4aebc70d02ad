#pragma once

#include "self_update/error.hpp"

namespace self_update::detail {

// A client's own failure, marked with the stage it happened in: before any
// response head was delivered, or while the body arrived.
inline Error transport_error(Error error, bool head_delivered) {
  return std::move(error).with_kind(head_delivered ? ErrorKind::broken_response
                                                   : ErrorKind::no_response);
}

}  // namespace self_update::detail
