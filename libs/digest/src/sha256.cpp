#include "digest/sha256.hpp"

// The low-level SHA-256 functions run the same accelerated block code as the
// EVP interface without its first-use cost (loading the configuration and
// the provider tables, over a millisecond), which every `audit` run would pay.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "digest/hex.hpp"

namespace digest {

struct Sha256::State {
  SHA256_CTX ctx{};
  State() { SHA256_Init(&ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!state_) state_ = std::make_unique<State>();
  if (!bytes.empty()) SHA256_Update(&state_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  if (!state_) state_ = std::make_unique<State>();
  Sha256Digest out{};
  SHA256_Final(out.data(), &state_->ctx);
  state_.reset();
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  // Not SHA256(): in this library version it goes through the EVP interface.
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, bytes.data(), bytes.size());
  Sha256Digest out{};
  SHA256_Final(out.data(), &ctx);
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace digest
