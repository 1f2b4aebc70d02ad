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

void Sha256::update(std::string_view bytes) { update(bytes_of(bytes)); }

void Sha512::update(std::string_view bytes) { update(bytes_of(bytes)); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return sha256_hex(bytes_of(bytes)); }

}  // namespace digest
