#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace digest {

// The platform's hash state of one message (sha_openssl.cpp, sha_bcrypt.cpp).
template <std::size_t DIGEST_SIZE>
struct ShaState;

// Incremental SHA-2 (FIPS 180-4) with a digest of DIGEST_SIZE bytes: SHA-256
// (32) or SHA-512 (64), named in sha256.hpp and sha512.hpp. Feed the message
// in any number of pieces with `update`, then call `finish`, which returns the
// digest and leaves the object ready for a new message, as if newly made. Not
// thread-safe; movable, not copyable (a moved-from object also starts a new
// message).
template <std::size_t DIGEST_SIZE>
class Sha {
 public:
  using Digest = std::array<std::uint8_t, DIGEST_SIZE>;

  Sha();
  ~Sha();
  Sha(Sha&&) noexcept;
  Sha& operator=(Sha&&) noexcept;
  Sha(const Sha&) = delete;
  Sha& operator=(const Sha&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Digest finish();

  // The digest of `bytes` in one pass, without a heap allocation.
  static Digest of(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<ShaState<DIGEST_SIZE>> state_;
};

extern template class Sha<32>;
extern template class Sha<64>;

}  // namespace digest
