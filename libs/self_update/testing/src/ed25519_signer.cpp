#include "self_update/testing/ed25519_signer.hpp"

#include <algorithm>

#include "crypto/ed25519_group.hpp"
#include "digest/sha512.hpp"

namespace self_update::test_support {
namespace {

namespace group = self_update::detail::ed25519;

constexpr group::Bytes32 ZERO{};

// The encoding of the base point B (y = 4/5, x even).
group::Bytes32 base_encoding() {
  group::Bytes32 b;
  b.fill(0x66);
  b[0] = 0x58;
  return b;
}

// [n]B for a scalar below L.
group::Bytes32 times_base(const group::Bytes32& n) {
  static const group::Point base = *group::decode(base_encoding());
  return group::encode(group::double_scalar_multiply(n, ZERO, base));
}

group::Bytes32 reduce(const digest::Sha512Digest& wide) {
  return group::reduce_modulo_group_order(wide);
}

// The clamped secret scalar of RFC 8032 5.1.5, reduced modulo L, and the
// prefix that makes signing deterministic.
struct Expanded {
  group::Bytes32 scalar;
  std::array<std::uint8_t, 32> prefix;
};

Expanded expand(const Ed25519Seed& seed) {
  const digest::Sha512Digest h = digest::sha512(seed);
  std::array<std::uint8_t, 64> clamped{};
  std::copy_n(h.begin(), 32, clamped.begin());
  clamped[0] &= 248U;
  clamped[31] &= 127U;
  clamped[31] |= 64U;
  Expanded out;
  out.scalar = group::reduce_modulo_group_order(clamped);
  std::copy_n(h.begin() + 32, 32, out.prefix.begin());
  return out;
}

// (r + k a) modulo L, all little-endian and below L.
group::Bytes32 multiply_add(const group::Bytes32& k, const group::Bytes32& a,
                            const group::Bytes32& r) {
  // Schoolbook product in base 256; each column stays far below 2^64, and
  // the whole stays below 2^512 since both factors are below L < 2^253.
  std::array<std::uint64_t, 64> columns{};
  for (std::size_t i = 0; i < 32; ++i) {
    for (std::size_t j = 0; j < 32; ++j) columns[i + j] += std::uint64_t{k[i]} * a[j];
    columns[i] += r[i];
  }
  std::array<std::uint8_t, 64> bytes{};
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint64_t v = columns[i] + carry;
    bytes[i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  return group::reduce_modulo_group_order(bytes);
}

}  // namespace

std::array<std::uint8_t, 32> ed25519_public_key(const Ed25519Seed& seed) {
  return times_base(expand(seed).scalar);
}

std::array<std::uint8_t, 64> ed25519_sign(const Ed25519Seed& seed,
                                          std::span<const std::uint8_t> message) {
  const Expanded e = expand(seed);
  const group::Bytes32 a = times_base(e.scalar);

  digest::Sha512 nonce_hash;
  nonce_hash.update(e.prefix);
  nonce_hash.update(message);
  const group::Bytes32 r = reduce(nonce_hash.finish());
  const group::Bytes32 big_r = times_base(r);

  digest::Sha512 challenge_hash;
  challenge_hash.update(big_r);
  challenge_hash.update(a);
  challenge_hash.update(message);
  const group::Bytes32 k = reduce(challenge_hash.finish());

  const group::Bytes32 s = multiply_add(k, e.scalar, r);
  std::array<std::uint8_t, 64> signature{};
  std::copy(big_r.begin(), big_r.end(), signature.begin());
  std::copy(s.begin(), s.end(), signature.begin() + 32);
  return signature;
}

}  // namespace self_update::test_support
