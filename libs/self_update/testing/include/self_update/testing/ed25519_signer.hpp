#pragma once

// Ed25519 signing (RFC 8032 5.1.6) for tests that need signed announcements,
// the same on every platform. Built on the verifier's arithmetic, which is not
// constant-time: for throw-away test keys only, never for a real key.

#include <array>
#include <cstdint>
#include <span>

namespace self_update::test_support {

using Ed25519Seed = std::array<std::uint8_t, 32>;

// The public key of the private key `seed`.
std::array<std::uint8_t, 32> ed25519_public_key(const Ed25519Seed& seed);

// The signature of `message` with the private key `seed`.
std::array<std::uint8_t, 64> ed25519_sign(const Ed25519Seed& seed,
                                          std::span<const std::uint8_t> message);

}  // namespace self_update::test_support
