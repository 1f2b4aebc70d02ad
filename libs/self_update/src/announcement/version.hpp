#pragma once

#include <string_view>

namespace self_update {

// True when `available` names a later version than `current`. Both texts are
// prepared alike: surrounding Unicode White_Space is trimmed, then every
// leading lower-case 'v' is removed (an upper-case 'V' stays). The rest is
// split at '.'; each piece that is an optional single '+' followed by ASCII
// digits within the unsigned 64-bit range becomes a number, any other piece
// is dropped without leaving a gap. The number lists are compared position by
// position, a missing position counting as 0; equal lists give false.
// Never fails; pure and safe to call from any thread.
bool is_newer_version(std::string_view current, std::string_view available) noexcept;

}  // namespace self_update
