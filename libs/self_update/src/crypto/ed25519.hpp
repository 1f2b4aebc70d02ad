#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "self_update/error.hpp"

namespace self_update {

// Verifies an Ed25519 signature (RFC 8032, no context, no pre-hashing) over
// `message`. `public_key_hex` must be exactly 64 hex digits and
// `signature_hex` exactly 128 (upper or lower case, nothing else).
// Thread-safe. On failure the message names the first check that failed, in
// this order (no cause):
//   "Invalid public key hex: <the hex decoder's reason>"
//   "Invalid Ed25519 public key length (must be 32 bytes)"
//   "Invalid Ed25519 verifying key point: <reason>"
//       "y coordinate is not below the field prime", "no curve point has this y coordinate"
//       or "x is zero but its sign bit is set"
//   "Invalid signature hex: <the hex decoder's reason>"
//   "Invalid Ed25519 signature length (must be 64 bytes)"
//   "Ed25519 cryptographic signature mismatch: <reason>"
//       "scalar S is not below the group order" or "signature does not match the message
//       and key"
[[nodiscard]] Status verify_ed25519(std::string_view public_key_hex,
                                    std::span<const std::uint8_t> message,
                                    std::string_view signature_hex);

}  // namespace self_update
