#pragma once

// A throw-away Ed25519 signing key for tests that need signed announcements.

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "digest/hex.hpp"
#include "self_update/testing/ed25519_signer.hpp"

namespace self_update::test_support {

// A fresh Ed25519 key pair from random bytes; signs texts for announcements.
class SigningKey {
 public:
  SigningKey() {
    std::random_device random;
    for (auto& byte : seed_) byte = static_cast<std::uint8_t>(random());
    public_hex_ = digest::to_hex(test_support::ed25519_public_key(seed_));
  }
  const std::string& public_hex() const { return public_hex_; }
  std::string sign_hex(std::string_view text) const {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    return digest::to_hex(test_support::ed25519_sign(seed_, bytes));
  }

 private:
  test_support::Ed25519Seed seed_{};
  std::string public_hex_;
};

}  // namespace self_update::test_support
