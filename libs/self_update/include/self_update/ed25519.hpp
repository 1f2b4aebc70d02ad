#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "self_update/error.hpp"

namespace self_update {

// Verifies an Ed25519 signature (RFC 8032, no context, no pre-hashing) over
// `message`. `public_key_hex` must be exactly 64 hex digits and
// `signature_hex` exactly 128 (upper or lower case, nothing else). On failure
// the error's message names the first check that failed, in this order:
// "Invalid public key hex: <reason>", "Invalid Ed25519 public key length (must
// be 32 bytes)", "Invalid Ed25519 verifying key point: <reason>", "Invalid
// signature hex: <reason>", "Invalid Ed25519 signature length (must be 64
// bytes)", "Ed25519 cryptographic signature mismatch: <reason>".
// Thread-safe.
Status verify_ed25519(std::string_view public_key_hex, std::span<const std::uint8_t> message,
                      std::string_view signature_hex);

}  // namespace self_update
