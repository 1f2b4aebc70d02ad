#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace digest {

inline constexpr std::size_t SHA256_DIGEST_SIZE = 32;
using Sha256Digest = std::array<std::uint8_t, SHA256_DIGEST_SIZE>;

// Incremental SHA-256 (FIPS 180-4). Feed the message in any number of pieces
// with `update`, then call `finish`, which returns the digest and leaves the
// object ready for a new message, as if newly made. Not thread-safe; movable,
// not copyable (a moved-from object also starts a new message).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 digest of `bytes` in one pass.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits, high
// nibble first, no separators or prefix.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace digest
