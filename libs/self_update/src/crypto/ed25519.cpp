// Ed25519 verification (RFC 8032, section 5.1.7), written here so that every
// platform verifies alike and nothing has to be loaded for it.
//
// Only public values pass through this file: the verifying key, the signature
// and the signed text. Nothing here is secret, so nothing here is
// constant-time (see ed25519_group.cpp).
//
// The check is the cofactorless one: [S]B - [k]A is computed, encoded and
// compared byte for byte with R, so an R that is not the canonical encoding of
// a point never matches. Small-order A and R are not refused.

#include "crypto/ed25519.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/ed25519_group.hpp"
#include "digest/hex.hpp"
#include "digest/sha512.hpp"
#include "messages.hpp"

namespace self_update {
namespace {

using namespace detail::ed25519;

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t SIGNATURE_SIZE = 64;

Error key_point_error(std::string_view reason) {
  return Error(fmt::format(msg::KEY_POINT_INVALID, reason));
}
Error mismatch_error(std::string_view reason) {
  return Error(fmt::format(msg::SIGNATURE_MISMATCH, reason));
}

}  // namespace

Status verify_ed25519(std::string_view public_key_hex, std::span<const std::uint8_t> message,
                      std::string_view signature_hex) {
  auto key = digest::from_hex(public_key_hex);
  if (!key) return std::unexpected(Error(fmt::format(msg::KEY_HEX_INVALID, key.error())));
  if (key->size() != KEY_SIZE) {
    return std::unexpected(Error(std::string(msg::KEY_LENGTH_INVALID)));
  }
  Bytes32 key_bytes;
  std::copy(key->begin(), key->end(), key_bytes.begin());
  const auto a = decode(key_bytes);
  if (!a) return std::unexpected(key_point_error(a.error()));

  auto signature = digest::from_hex(signature_hex);
  if (!signature)
    return std::unexpected(Error(fmt::format(msg::SIGNATURE_HEX_INVALID, signature.error())));
  if (signature->size() != SIGNATURE_SIZE) {
    return std::unexpected(Error(std::string(msg::SIGNATURE_LENGTH_INVALID)));
  }
  const std::span<const std::uint8_t, 32> r(signature->data(), 32);
  const std::span<const std::uint8_t, 32> s(signature->data() + 32, 32);
  if (!scalar_below_group_order(s)) {
    return std::unexpected(mismatch_error(msg::SCALAR_TOO_LARGE));
  }

  digest::Sha512 hash;
  hash.update(r);
  hash.update(key_bytes);
  hash.update(message);
  const Bytes32 k = reduce_modulo_group_order(hash.finish());
  if (!std::ranges::equal(encode(double_scalar_multiply(s, k, -*a)), r)) {
    return std::unexpected(mismatch_error(msg::SIGNATURE_DOES_NOT_MATCH));
  }
  return {};
}

}  // namespace self_update
