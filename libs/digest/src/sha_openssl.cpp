// SHA-256 and SHA-512 on top of libcrypto, linked statically.

#include "digest/sha256.hpp"
#include "digest/sha512.hpp"

// The low-level SHA functions run the same accelerated block code as the EVP
// interface without its first-use cost (loading the configuration and the
// provider tables, over a millisecond), which every `audit` run would pay.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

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

struct Sha512::State {
  SHA512_CTX ctx{};
  State() { SHA512_Init(&ctx); }
};

Sha512::Sha512() : state_(std::make_unique<State>()) {}
Sha512::~Sha512() = default;
Sha512::Sha512(Sha512&&) noexcept = default;
Sha512& Sha512::operator=(Sha512&&) noexcept = default;

void Sha512::update(std::span<const std::uint8_t> bytes) {
  if (!state_) state_ = std::make_unique<State>();
  if (!bytes.empty()) SHA512_Update(&state_->ctx, bytes.data(), bytes.size());
}

Sha512Digest Sha512::finish() {
  if (!state_) state_ = std::make_unique<State>();
  Sha512Digest out{};
  SHA512_Final(out.data(), &state_->ctx);
  state_.reset();
  return out;
}

Sha512Digest sha512(std::span<const std::uint8_t> bytes) {
  // Not SHA512(), for the same reason as sha256().
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  SHA512_Update(&ctx, bytes.data(), bytes.size());
  Sha512Digest out{};
  SHA512_Final(out.data(), &ctx);
  return out;
}

}  // namespace digest
