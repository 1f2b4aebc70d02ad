#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "digest/sha.hpp"

namespace digest {

inline constexpr std::size_t SHA256_DIGEST_SIZE = 32;
using Sha256Digest = std::array<std::uint8_t, SHA256_DIGEST_SIZE>;

// Incremental SHA-256 (see sha.hpp).
using Sha256 = Sha<SHA256_DIGEST_SIZE>;

// The SHA-256 digest of `bytes` in one pass.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits, high
// nibble first, no separators or prefix.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace digest
