// The parts of the SHA interface that do not depend on the platform's hashing.

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "digest/sha512.hpp"

namespace digest {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return Sha256::of(bytes); }

Sha512Digest sha512(std::span<const std::uint8_t> bytes) { return Sha512::of(bytes); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return sha256_hex(bytes_of(bytes)); }

}  // namespace digest
