#pragma once

// The arithmetic of Ed25519 that signature verification needs, shared with
// the tests' signer. Not constant-time: for public values only (see
// ed25519_group.cpp).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace self_update::detail::ed25519 {

using Bytes32 = std::array<std::uint8_t, 32>;
// A scalar, 32 bytes little-endian, below 2^253 (any value reduced modulo L).
using Scalar = std::span<const std::uint8_t, 32>;

// An element of the field of integers modulo p = 2^255 - 19 as five limbs of
// radix 2^51: v[0] + v[1] 2^51 + ... + v[4] 2^204. Every operation returns
// limbs below 2^52 and accepts limbs that size; the value is fully reduced
// only when encoded.
struct Fe {
  std::array<std::uint64_t, 5> v;
};

// A point in extended coordinates: x = X/Z, y = Y/Z, x y = T/Z.
struct Point {
  Fe x, y, z, t;
};

Point operator-(const Point& p);

// The 32-byte encoding of RFC 8032 5.1.2.
Bytes32 encode(const Point& p);
// The point that `s` encodes, by RFC 8032 5.1.3 (y below p, x = 0 with its
// sign bit set refused); on failure the reason.
[[nodiscard]] std::expected<Point, std::string> decode(const Bytes32& s);

// Whether the little-endian scalar `s` is below the group order L.
bool scalar_below_group_order(Scalar s);
// The 512-bit little-endian number `h` modulo L, little-endian.
Bytes32 reduce_modulo_group_order(std::span<const std::uint8_t, 64> h);

// [s]B + [k]P, B being the base point.
Point double_scalar_multiply(Scalar s, Scalar k, const Point& p);

}  // namespace self_update::detail::ed25519
