// The arithmetic of Ed25519 (RFC 8032): the field of integers modulo
// 2^255 - 19, points of the twisted Edwards curve in extended coordinates,
// their encoding, and scalars modulo the group order L.
//
// Only public values pass through this code when it verifies: the verifying
// key, the signature and the signed text. It is not constant-time: branches
// and table indexes follow the data freely. It must never handle a secret
// (the tests' signer, which does, signs throw-away keys only).

#include "crypto/ed25519_group.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <span>
#include <string>

#include "messages.hpp"

namespace self_update::detail::ed25519 {
namespace {

// ---- The field of integers modulo p = 2^255 - 19 ----

__extension__ typedef unsigned __int128 uint128;

constexpr std::uint64_t MASK51 = (std::uint64_t{1} << 51) - 1;

constexpr Fe FE_ZERO{{0, 0, 0, 0, 0}};
constexpr Fe FE_ONE{{1, 0, 0, 0, 0}};
// d = -121665 / 121666
constexpr Fe FE_D{
    {0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb, 0x52036cee2b6ff}};
constexpr Fe FE_2D{
    {0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052, 0x6738cc7407977, 0x2406d9dc56dff}};
// A square root of -1: 2^((p - 1) / 4)
constexpr Fe FE_SQRT_M1{
    {0x61b274a0ea0b0, 0x0d5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e, 0x2b8324804fc1d}};

// Brings limbs below 2^52 (limb 0 below 2^51 + 2^18 at most).
Fe carry(Fe a) {
  for (std::size_t i = 0; i < 4; ++i) {
    a.v[i + 1] += a.v[i] >> 51;
    a.v[i] &= MASK51;
  }
  a.v[0] += 19 * (a.v[4] >> 51);
  a.v[4] &= MASK51;
  return a;
}

Fe operator+(const Fe& a, const Fe& b) {
  Fe r;
  for (std::size_t i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return carry(r);
}

// a + 4p - b: with limbs of b below 2^52 no limb goes below zero.
Fe operator-(const Fe& a, const Fe& b) {
  constexpr std::uint64_t FOUR_P_LOW = (std::uint64_t{1} << 53) - 76;
  constexpr std::uint64_t FOUR_P_HIGH = (std::uint64_t{1} << 53) - 4;
  Fe r;
  r.v[0] = a.v[0] + FOUR_P_LOW - b.v[0];
  for (std::size_t i = 1; i < 5; ++i) r.v[i] = a.v[i] + FOUR_P_HIGH - b.v[i];
  return carry(r);
}

Fe operator-(const Fe& a) { return FE_ZERO - a; }

// The wide limbs of a product, brought back to limbs below 2^52.
Fe carry_wide(uint128 r0, uint128 r1, uint128 r2, uint128 r3, uint128 r4) {
  r1 += r0 >> 51;
  r2 += r1 >> 51;
  r3 += r2 >> 51;
  r4 += r3 >> 51;
  r0 = (r0 & MASK51) + (r4 >> 51) * 19;
  const auto low = [](uint128 t) { return static_cast<std::uint64_t>(t & MASK51); };
  return Fe{{low(r0), low(r1) + static_cast<std::uint64_t>(r0 >> 51), low(r2), low(r3), low(r4)}};
}

uint128 wide(std::uint64_t f, std::uint64_t g) { return uint128{f} * g; }

Fe operator*(const Fe& a, const Fe& b) {
  const auto& x = a.v;
  const auto& y = b.v;
  // 2^255 = 19 (mod p): products that reach 2^255 and above come back times 19.
  const std::uint64_t y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
  return carry_wide(
      wide(x[0], y[0]) + wide(x[1], y4) + wide(x[2], y3) + wide(x[3], y2) + wide(x[4], y1),
      wide(x[0], y[1]) + wide(x[1], y[0]) + wide(x[2], y4) + wide(x[3], y3) + wide(x[4], y2),
      wide(x[0], y[2]) + wide(x[1], y[1]) + wide(x[2], y[0]) + wide(x[3], y4) + wide(x[4], y3),
      wide(x[0], y[3]) + wide(x[1], y[2]) + wide(x[2], y[1]) + wide(x[3], y[0]) + wide(x[4], y4),
      wide(x[0], y[4]) + wide(x[1], y[3]) + wide(x[2], y[2]) + wide(x[3], y[1]) + wide(x[4], y[0]));
}

// a * a with the equal cross products counted once.
Fe square(const Fe& a) {
  const auto& x = a.v;
  const std::uint64_t x0_2 = 2 * x[0], x1_2 = 2 * x[1];
  const std::uint64_t x1_38 = 38 * x[1], x2_38 = 38 * x[2], x3_38 = 38 * x[3];
  const std::uint64_t x3_19 = 19 * x[3], x4_19 = 19 * x[4];
  return carry_wide(wide(x[0], x[0]) + wide(x1_38, x[4]) + wide(x2_38, x[3]),
                    wide(x0_2, x[1]) + wide(x2_38, x[4]) + wide(x3_19, x[3]),
                    wide(x0_2, x[2]) + wide(x[1], x[1]) + wide(x3_38, x[4]),
                    wide(x0_2, x[3]) + wide(x1_2, x[2]) + wide(x4_19, x[4]),
                    wide(x0_2, x[4]) + wide(x1_2, x[3]) + wide(x[2], x[2]));
}

// a^(2^n)
Fe square_times(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = square(a);
  return a;
}

// a^(2^250 - 1) and a^11, shared by the inversion and the square root.
struct PowerChain {
  Fe a_11;
  Fe a_2_250_1;
};

PowerChain power_chain(const Fe& a) {
  const Fe a2 = square(a);
  const Fe a9 = square_times(a2, 2) * a;
  const Fe a11 = a9 * a2;
  const Fe e5 = square(a11) * a9;  // a^(2^5 - 1)
  const Fe e10 = square_times(e5, 5) * e5;
  const Fe e20 = square_times(e10, 10) * e10;
  const Fe e40 = square_times(e20, 20) * e20;
  const Fe e50 = square_times(e40, 10) * e10;
  const Fe e100 = square_times(e50, 50) * e50;
  const Fe e200 = square_times(e100, 100) * e100;
  const Fe e250 = square_times(e200, 50) * e50;
  return {a11, e250};
}

// a^(p - 2) = 1 / a (and 0 for 0).
Fe invert(const Fe& a) {
  const PowerChain c = power_chain(a);
  return square_times(c.a_2_250_1, 5) * c.a_11;
}

// a^((p - 5) / 8) = a^(2^252 - 3)
Fe pow_p58(const Fe& a) { return square_times(power_chain(a).a_2_250_1, 2) * a; }

// The 255 low bits of `s`, little-endian; the top bit is ignored.
Fe from_bytes(const Bytes32& s) {
  const auto load = [&](std::size_t at) {
    std::uint64_t w = 0;
    for (std::size_t i = 8; i-- > 0;) w = (w << 8) | s[at + i];
    return w;
  };
  return Fe{{load(0) & MASK51, (load(6) >> 3) & MASK51, (load(12) >> 6) & MASK51,
             (load(19) >> 1) & MASK51, (load(24) >> 12) & MASK51}};
}

// The canonical encoding: the value reduced below p, little-endian; top bit 0.
Bytes32 to_bytes(const Fe& a) {
  Fe t = carry(carry(a));  // now below 2^255 + 2^52, so below 2p
  // q = 1 exactly when t >= p, that is when t + 19 reaches 2^255.
  std::uint64_t q = (t.v[0] + 19) >> 51;
  for (std::size_t i = 1; i < 5; ++i) q = (t.v[i] + q) >> 51;
  t.v[0] += 19 * q;
  for (std::size_t i = 0; i < 4; ++i) {
    t.v[i + 1] += t.v[i] >> 51;
    t.v[i] &= MASK51;
  }
  t.v[4] &= MASK51;  // drops q 2^255
  const std::uint64_t words[4] = {t.v[0] | t.v[1] << 51, t.v[1] >> 13 | t.v[2] << 38,
                                  t.v[2] >> 26 | t.v[3] << 25, t.v[3] >> 39 | t.v[4] << 12};
  Bytes32 out{};
  for (std::size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
  }
  return out;
}

bool operator==(const Fe& a, const Fe& b) { return to_bytes(a) == to_bytes(b); }

bool is_zero(const Fe& a) { return a == FE_ZERO; }

// "Negative" as RFC 8032 defines it for the sign bit: odd once reduced.
bool is_odd(const Fe& a) { return (to_bytes(a)[0] & 1U) != 0; }

// ---- Points of the curve -x^2 + y^2 = 1 + d x^2 y^2 ----

constexpr Point IDENTITY{FE_ZERO, FE_ONE, FE_ONE, FE_ZERO};

}  // namespace

Point operator-(const Point& p) { return {-p.x, p.y, p.z, -p.t}; }

namespace {

// A point in the form an addition reads: (Y + X, Y - X, 2 d T, 2 Z).
struct Addend {
  Fe y_plus_x, y_minus_x, t_2d, z_2;
};

Addend addend(const Point& p) { return {p.y + p.x, p.y - p.x, p.t * FE_2D, p.z + p.z}; }

// p + q, or p - q when `subtract` (negating q swaps Y + X and Y - X and
// negates T). The formulas of RFC 8032 5.1.4, complete: right for equal
// points and the identity too.
Point add(const Point& p, const Addend& q, bool subtract) {
  const Fe a = (p.y - p.x) * (subtract ? q.y_plus_x : q.y_minus_x);
  const Fe b = (p.y + p.x) * (subtract ? q.y_minus_x : q.y_plus_x);
  const Fe c = p.t * q.t_2d;
  const Fe d = p.z * q.z_2;
  const Fe e = b - a, h = b + a;
  const Fe f = subtract ? d + c : d - c;
  const Fe g = subtract ? d - c : d + c;
  return {e * f, g * h, f * g, e * h};
}

// [2]p, by RFC 8032 5.1.4. Doubling does not read T, so T is computed only
// `with_t`, when an addition comes next; otherwise it is left zero.
Point twice(const Point& p, bool with_t) {
  const Fe a = square(p.x);
  const Fe b = square(p.y);
  const Fe zz = square(p.z);
  const Fe c = zz + zz;
  const Fe h = a + b;
  const Fe e = h - square(p.x + p.y);
  const Fe g = a - b;
  const Fe f = c + g;
  return {e * f, g * h, f * g, with_t ? e * h : FE_ZERO};
}

}  // namespace

Bytes32 encode(const Point& p) {
  const Fe z_inverse = invert(p.z);
  Bytes32 out = to_bytes(p.y * z_inverse);
  if (is_odd(p.x * z_inverse)) out[31] |= 0x80U;
  return out;
}

// RFC 8032 5.1.3. On failure the error is the reason.
std::expected<Point, std::string> decode(const Bytes32& s) {
  const bool x_odd = (s[31] & 0x80U) != 0;
  Bytes32 y_bytes = s;
  y_bytes[31] &= 0x7FU;
  const Fe y = from_bytes(y_bytes);
  // Reduction changes the bytes exactly when y >= p.
  if (to_bytes(y) != y_bytes) return std::unexpected(std::string(msg::Y_NOT_REDUCED));
  // x^2 = u / v; the candidate root x = u v^3 (u v^7)^((p-5)/8).
  const Fe y2 = square(y);
  const Fe u = y2 - FE_ONE;
  const Fe v = FE_D * y2 + FE_ONE;
  const Fe v3 = square(v) * v;
  Fe x = u * v3 * pow_p58(u * square(v3) * v);
  const Fe vx2 = v * square(x);
  if (vx2 == -u) {
    x = x * FE_SQRT_M1;
  } else if (vx2 != u) {
    return std::unexpected(std::string(msg::NO_POINT_FOR_Y));
  }
  if (is_zero(x) && x_odd) return std::unexpected(std::string(msg::ZERO_X_WITH_SIGN));
  if (is_odd(x) != x_odd) x = -x;
  return Point{x, y, FE_ONE, x * y};
}

namespace {

// ---- Scalars ----

// The group order L = 2^252 + 27742317777372353535851937790883648493.
constexpr std::array<std::uint64_t, 4> GROUP_ORDER = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0,
                                                      0x1000000000000000};

}  // namespace

bool scalar_below_group_order(Scalar s) {
  std::array<std::uint64_t, 4> words{};
  for (std::size_t i = 32; i-- > 0;) words[i / 8] = (words[i / 8] << 8) | s[i];
  return std::lexicographical_compare(words.rbegin(), words.rend(), GROUP_ORDER.rbegin(),
                                      GROUP_ORDER.rend());
}

// The 512-bit little-endian number `h` modulo L, little-endian, by shifting it
// in a bit at a time: the remainder stays below 2L < 2^254.
Bytes32 reduce_modulo_group_order(std::span<const std::uint8_t, 64> h) {
  std::array<std::uint64_t, 4> r{};
  for (std::size_t bit = h.size() * 8; bit-- > 0;) {
    for (std::size_t i = 3; i > 0; --i) r[i] = r[i] << 1 | r[i - 1] >> 63;
    r[0] = r[0] << 1 | ((std::uint64_t{h[bit / 8]} >> (bit % 8)) & 1U);
    if (!std::lexicographical_compare(r.rbegin(), r.rend(), GROUP_ORDER.rbegin(),
                                      GROUP_ORDER.rend())) {
      std::uint64_t borrow = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const uint128 d = uint128{r[i]} - GROUP_ORDER[i] - borrow;
        r[i] = static_cast<std::uint64_t>(d);
        borrow = static_cast<std::uint64_t>(d >> 64) & 1U;
      }
    }
  }
  Bytes32 out{};
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(r[i / 8] >> (8 * (i % 8)));
  return out;
}

namespace {

// ---- [s]B + [k]P in one pass over signed digits ----

using Digits = std::array<std::int8_t, 256>;

// The width-5 non-adjacent form of `n`: n = sum digits[i] 2^i, each digit
// zero or odd in [-15, 15], and at least four zeros after each nonzero one,
// so that about one bit in six costs an addition.
Digits signed_digits(Scalar n) {
  std::array<std::uint64_t, 5> v{};  // n, less the digits taken, shifted down
  for (std::size_t i = 32; i-- > 0;) v[i / 8] = (v[i / 8] << 8) | n[i];
  Digits digits{};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if ((v[0] & 1U) != 0) {
      const int low = static_cast<int>(v[0] & 31U);
      const int digit = low > 15 ? low - 32 : low;
      digits[i] = static_cast<std::int8_t>(digit);
      if (digit > 0) {
        v[0] -= static_cast<std::uint64_t>(digit);  // only clears low bits
      } else {
        // Adding 32 - low clears the low five bits and may carry upwards.
        std::uint64_t carry = static_cast<std::uint64_t>(-digit);
        for (std::size_t j = 0; j < v.size() && carry != 0; ++j) {
          v[j] += carry;
          carry = v[j] < carry ? 1 : 0;
        }
      }
    }
    for (std::size_t j = 0; j + 1 < v.size(); ++j) v[j] = v[j] >> 1 | v[j + 1] << 63;
    v[4] >>= 1;
  }
  return digits;
}

using OddMultiples = std::array<Addend, 8>;  // P, [3]P, ..., [15]P

OddMultiples odd_multiples(const Point& p) {
  const Addend p2 = addend(twice(p, true));
  OddMultiples m;
  Point next = p;
  for (std::size_t i = 0; i < m.size(); ++i) {
    m[i] = addend(next);
    next = add(next, p2, false);
  }
  return m;
}

// The base point B: y = 4/5, x even.
const OddMultiples& base_odd_multiples() {
  static const OddMultiples multiples = [] {
    Bytes32 encoded;
    encoded.fill(0x66);
    encoded[0] = 0x58;
    return odd_multiples(*decode(encoded));
  }();
  return multiples;
}

}  // namespace

Point double_scalar_multiply(Scalar s, Scalar k, const Point& p) {
  const OddMultiples& b = base_odd_multiples();
  const OddMultiples q = odd_multiples(p);
  const Digits s_digits = signed_digits(s);
  const Digits k_digits = signed_digits(k);
  std::size_t top = s_digits.size();
  while (top > 0 && s_digits[top - 1] == 0 && k_digits[top - 1] == 0) --top;
  const auto add_digit = [](const Point& acc, const OddMultiples& m, int digit) {
    return add(acc, m[static_cast<std::size_t>(std::abs(digit) / 2)], digit < 0);
  };
  Point acc = IDENTITY;
  for (std::size_t i = top; i-- > 0;) {
    const int s_digit = s_digits[i], k_digit = k_digits[i];
    if (i + 1 != top) acc = twice(acc, s_digit != 0 || k_digit != 0);
    if (s_digit != 0) acc = add_digit(acc, b, s_digit);
    if (k_digit != 0) acc = add_digit(acc, q, k_digit);
  }
  return acc;
}

}  // namespace self_update::detail::ed25519
