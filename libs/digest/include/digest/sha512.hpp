#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "digest/sha.hpp"

namespace digest {

inline constexpr std::size_t SHA512_DIGEST_SIZE = 64;
using Sha512Digest = std::array<std::uint8_t, SHA512_DIGEST_SIZE>;

// Incremental SHA-512 (see sha.hpp).
using Sha512 = Sha<SHA512_DIGEST_SIZE>;

// The SHA-512 digest of `bytes` in one pass.
Sha512Digest sha512(std::span<const std::uint8_t> bytes);

}  // namespace digest
