#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace digest {

inline constexpr std::size_t SHA512_DIGEST_SIZE = 64;
using Sha512Digest = std::array<std::uint8_t, SHA512_DIGEST_SIZE>;

// Incremental SHA-512 (FIPS 180-4). Feed the message in any number of pieces
// with `update`, then call `finish`, which returns the digest and leaves the
// object ready for a new message, as if newly made. Not thread-safe; movable,
// not copyable (a moved-from object also starts a new message).
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(Sha512&&) noexcept;
  Sha512& operator=(Sha512&&) noexcept;
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha512Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-512 digest of `bytes` in one pass.
Sha512Digest sha512(std::span<const std::uint8_t> bytes);

}  // namespace digest
