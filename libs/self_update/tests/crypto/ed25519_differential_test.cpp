// verify_ed25519 against libcrypto's Ed25519 verification (EVP_DigestVerify),
// the test oracle, on structured cases built from a pool of keys, nonces and
// genuine signatures (see Kind for the classes).
//
// BRENQUIL_ED25519_DIFF_CASES sets the number of cases; the default is
// BRENQUIL_ED25519_DIFF_DEFAULT_CASES, which CMake sets (400,000, fewer in
// sanitizer builds). The cases are shared among the processor's threads, which
// also exercises the verifier's thread safety. Each case is a function of its
// index alone, so a reported index reproduces it whatever the thread count.
//
// One disagreement is allowed, and only in one direction: libcrypto decodes a
// key leniently (y >= p is taken modulo p; x = 0 with the sign bit set is taken
// as x = 0), so it may accept a signature under a key encoding that
// verify_ed25519 refuses at the key-point step, as RFC 8032 5.1.3 requires.
// Any other disagreement fails the test, with the case in hexadecimal.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/ed25519.hpp"
#include "digest/hex.hpp"
#include "digest/sha512.hpp"
#include "self_update/testing/ed25519_oracle.hpp"

#ifndef BRENQUIL_ED25519_DIFF_DEFAULT_CASES
#define BRENQUIL_ED25519_DIFF_DEFAULT_CASES 400000
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Seed = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

constexpr const char* S_NOT_BELOW_L =
    "Ed25519 cryptographic signature mismatch: scalar S is not below the group order";

// The group order L and the field prime p, little-endian.
constexpr std::array<std::uint8_t, 32> GROUP_ORDER = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
constexpr std::array<std::uint8_t, 32> FIELD_PRIME = {
    0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

Key key_from_hex(const char* hex) {
  const auto bytes = digest::from_hex(hex).value();
  Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// The eight points of order dividing 8, canonically encoded; the first is the
// neutral point.
const std::array<Key, 8>& small_order_points() {
  static const std::array<Key, 8> points = {
      key_from_hex("0100000000000000000000000000000000000000000000000000000000000000"),
      key_from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      key_from_hex("0000000000000000000000000000000000000000000000000000000000000000"),
      key_from_hex("0000000000000000000000000000000000000000000000000000000000000080"),
      key_from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
      key_from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),
      key_from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
      key_from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),
  };
  return points;
}

// Encodings that are not canonical: y + p for y in 0..18 (either sign bit),
// and y = 1 or y = p - 1 (where x = 0) with the sign bit set.
Key non_canonical_encoding(std::uint64_t choice) {
  Key key{};
  const std::uint64_t n = choice % 40;
  if (n < 38) {
    key.fill(0xff);
    key[0] = static_cast<std::uint8_t>(0xed + n / 2);
    key[31] = (n % 2 == 0) ? 0x7f : 0xff;
  } else if (n == 38) {
    key[0] = 0x01;
    key[31] = 0x80;
  } else {
    key.fill(0xff);
    key[0] = 0xec;
  }
  return key;
}

// A + (0, -1) for a point A with x != 0: (x, y) becomes (-x, -y), so y turns
// into p - y and the sign bit flips.
Key plus_point_of_order_two(const Key& key) {
  Key out{};
  int borrow = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const int y = (i == 31) ? (key[i] & 0x7f) : key[i];
    const int d = FIELD_PRIME[i] - y - borrow;
    out[i] = static_cast<std::uint8_t>(d & 0xff);
    borrow = d < 0 ? 1 : 0;
  }
  out[31] = static_cast<std::uint8_t>((out[31] & 0x7f) | ((key[31] & 0x80) ^ 0x80));
  return out;
}

// SplitMix64: a small generator whose whole state is one seed, so each case
// starts from its own index.
class CaseRandom {
 public:
  explicit CaseRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }
  template <typename Container>
  void fill(Container& out) {
    for (auto& b : out) b = byte();
  }
  Bytes bytes(std::size_t max_length) {
    Bytes out(below(max_length + 1));
    fill(out);
    return out;
  }

 private:
  std::uint64_t state_;
};

// ---- libcrypto: the oracle, and the signing of the pool ----

struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* n) const noexcept { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

const std::uint8_t* data_or_dummy(const Bytes& bytes) {
  static constexpr std::uint8_t DUMMY = 0;
  return bytes.empty() ? &DUMMY : bytes.data();
}

// A secret scalar (reduced modulo L) and its point [a]B, from an Ed25519
// private key seed: the point is libcrypto's public key for the seed.
struct ScalarAndPoint {
  Bn scalar;
  Key point{};
};

std::optional<ScalarAndPoint> scalar_and_point(const Seed& seed, BN_CTX* ctx, const BIGNUM* l) {
  const Pkey pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  ScalarAndPoint out{Bn(BN_new()), {}};
  std::size_t size = out.point.size();
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), out.point.data(), &size) != 1) {
    return std::nullopt;
  }
  auto h = digest::sha512(seed);
  h[0] &= 248;
  h[31] = static_cast<std::uint8_t>((h[31] & 127) | 64);
  const Bn a(BN_lebin2bn(h.data(), 32, nullptr));
  if (!a || !out.scalar || BN_mod(out.scalar.get(), a.get(), l, ctx) != 1) return std::nullopt;
  return out;
}

// S = r + k a (mod L) with k = SHA-512(R || key || message): a signature under
// `key` that holds exactly when [a]B - key is killed by k.
bool sign_directly(const ScalarAndPoint& nonce, const BIGNUM* a, const Key& key,
                   const Bytes& message, BN_CTX* ctx, const BIGNUM* l, Signature& out) {
  digest::Sha512 hash;
  hash.update(nonce.point);
  hash.update(key);
  hash.update(message);
  const auto k_bytes = hash.finish();
  const Bn k(BN_lebin2bn(k_bytes.data(), static_cast<int>(k_bytes.size()), nullptr));
  const Bn s(BN_new());
  std::copy(nonce.point.begin(), nonce.point.end(), out.begin());
  return k && s && BN_mod_mul(s.get(), k.get(), a, l, ctx) == 1 &&
         BN_mod_add(s.get(), s.get(), nonce.scalar.get(), l, ctx) == 1 &&
         BN_bn2lebinpad(s.get(), out.data() + 32, 32) == 32;
}

struct SignedMessage {
  Key key;
  Bytes message;
  Signature signature;
};

struct Pool {
  Bn group_order{BN_lebin2bn(GROUP_ORDER.data(), 32, nullptr)};
  std::vector<ScalarAndPoint> keys;            // a and A
  std::vector<ScalarAndPoint> nonces;          // r and R
  std::vector<SignedMessage> signed_messages;  // by libcrypto, with `keys`
};

Pool make_pool() {
  CaseRandom random(0x5eed);
  Pool pool;
  const BnCtx ctx(BN_CTX_new());
  for (int k = 0; k < 48 + 32; ++k) {
    Seed seed{};
    random.fill(seed);
    auto pair = scalar_and_point(seed, ctx.get(), pool.group_order.get());
    if (!pair) return pool;
    if (k >= 48) {
      pool.nonces.push_back(std::move(*pair));
      continue;
    }
    const Pkey pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    for (int m = 0; m < 8; ++m) {
      SignedMessage s{pair->point, random.bytes(m == 0 ? 0 : 160), {}};
      const MdCtx md(EVP_MD_CTX_new());
      std::size_t size = s.signature.size();
      if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
          EVP_DigestSign(md.get(), s.signature.data(), &size, data_or_dummy(s.message),
                         s.message.size()) != 1) {
        return pool;
      }
      pool.signed_messages.push_back(std::move(s));
    }
    pool.keys.push_back(std::move(*pair));
  }
  return pool;
}

// ---- The cases ----

// The classes, with the share of cases each gets. Those that need a full
// verification on both sides come to about half of all cases; the rest are
// refused early by one side or both.
enum Kind : std::size_t {
  VALID,                // a fresh signature of a random message by a pool key
  MIXED_ORDER_KEY,      // A + (0, -1) signed with A's secret: holds when k is even
  SMALL_ORDER_KEY,      // A of small order, R = [r]B, S = r: holds when [k]A = 0
  SMALL_ORDER_A_AND_R,  // both of small order, S = 0 (holds when R = -[k]A) or not
  FLIP_R,               // one bit of a genuine signature's R flipped
  FLIP_S,               // ... of S
  FLIP_MESSAGE,         // ... of the message (or a byte added to an empty one)
  NON_CANONICAL_R,      // R not a canonical encoding
  FLIP_KEY,             // one bit of A flipped
  NON_CANONICAL_KEY,    // A not a canonical encoding, with a signature that holds
                        // for the point libcrypto reads from it, or a genuine one
  S_OUT_OF_RANGE,       // S + mL (m = 1, 2, sometimes up to 15), or S >= 2^253
  RANDOM_BYTES,         // A, R and S random (S below 2^252 half of the time)
  KIND_COUNT
};

struct KindInfo {
  const char* name;
  unsigned share;
};

constexpr KindInfo KINDS[KIND_COUNT] = {
    {"valid signature", 2},         {"mixed-order A", 2},        {"small-order A", 2},
    {"small-order A and R", 2},     {"one bit of R flipped", 2}, {"one bit of S flipped", 2},
    {"one message bit flipped", 2}, {"non-canonical R", 1},      {"one bit of A flipped", 3},
    {"non-canonical A", 2},         {"S out of range", 6},       {"random bytes", 6},
};

Kind kind_of(std::uint64_t index) {
  static const std::vector<Kind> cycle = [] {
    std::vector<Kind> out;
    for (std::size_t k = 0; k < KIND_COUNT; ++k)
      out.insert(out.end(), KINDS[k].share, static_cast<Kind>(k));
    return out;
  }();
  return cycle[index % cycle.size()];
}

struct Case {
  Kind kind;
  Key key;
  Bytes message;
  Signature signature;
};

// S + mL in place; false (and S unchanged) when the sum needs more than 256 bits.
bool add_multiple_of_group_order(Signature& signature, unsigned multiple) {
  std::array<std::uint8_t, 32> sum{};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += unsigned{signature[32 + i]} + multiple * unsigned{GROUP_ORDER[i]};
    sum[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  if (carry != 0) return false;
  std::copy(sum.begin(), sum.end(), signature.begin() + 32);
  return true;
}

void flip_bit(std::span<std::uint8_t> bytes, std::size_t bit) {
  bytes[bit / 8] = static_cast<std::uint8_t>(unsigned{bytes[bit / 8]} ^ (1U << (bit % 8)));
}

void set_r(Signature& signature, const Key& r) { std::copy(r.begin(), r.end(), signature.begin()); }

void set_s(Signature& signature, const BIGNUM* s) { BN_bn2lebinpad(s, signature.data() + 32, 32); }

Case make_case(std::uint64_t index, const Pool& pool, BN_CTX* ctx) {
  CaseRandom random(index * 0xd1342543de82ef95ULL + 0x2545f4914f6cdd1dULL);
  const Kind kind = kind_of(index);
  const auto& genuine = pool.signed_messages[random.below(pool.signed_messages.size())];
  const auto& signer = pool.keys[random.below(pool.keys.size())];
  const auto& nonce = pool.nonces[random.below(pool.nonces.size())];
  const auto& small = small_order_points();
  const BIGNUM* l = pool.group_order.get();
  Case c{kind, genuine.key, genuine.message, genuine.signature};
  switch (kind) {
    case VALID:
      c.key = signer.point;
      c.message = random.bytes(96);
      sign_directly(nonce, signer.scalar.get(), c.key, c.message, ctx, l, c.signature);
      break;
    case MIXED_ORDER_KEY:
      c.key = plus_point_of_order_two(signer.point);
      c.message = random.bytes(96);
      sign_directly(nonce, signer.scalar.get(), c.key, c.message, ctx, l, c.signature);
      break;
    case SMALL_ORDER_KEY:
      c.key = small[random.below(small.size())];
      c.message = random.bytes(96);
      set_r(c.signature, nonce.point);
      set_s(c.signature, nonce.scalar.get());
      break;
    case SMALL_ORDER_A_AND_R:
      c.key = small[random.below(small.size())];
      set_r(c.signature, small[random.below(small.size())]);
      if (random.below(4) != 0) std::fill(c.signature.begin() + 32, c.signature.end(), 0);
      c.message = random.bytes(64);
      break;
    case FLIP_R:
      flip_bit(std::span(c.signature).first(32), random.below(256));
      break;
    case FLIP_S:
      flip_bit(std::span(c.signature).last(32), random.below(256));
      break;
    case FLIP_MESSAGE:
      if (c.message.empty()) {
        c.message.push_back(random.byte());
      } else {
        flip_bit(c.message, random.below(c.message.size() * 8));
      }
      break;
    case NON_CANONICAL_R:
      set_r(c.signature, non_canonical_encoding(random.next()));
      if (random.below(2) == 0) {
        // [0]B - [k]A is of small order too: only the encoding tells it from R.
        c.key = small[random.below(small.size())];
        std::fill(c.signature.begin() + 32, c.signature.end(), 0);
      }
      break;
    case FLIP_KEY:
      flip_bit(c.key, random.below(256));
      break;
    case NON_CANONICAL_KEY:
      c.key = non_canonical_encoding(random.next());
      if (random.below(2) == 0) {
        // R = [r]B, S = r holds for a small-order point read leniently, for
        // some messages (every message for the neutral point).
        c.message = random.bytes(64);
        set_r(c.signature, nonce.point);
        set_s(c.signature, nonce.scalar.get());
      }
      break;
    case S_OUT_OF_RANGE:
      if (random.below(8) == 0) {
        c.signature[63] =
            static_cast<std::uint8_t>(unsigned{c.signature[63]} | (0x20U << random.below(3)));
      } else {
        const auto multiple = static_cast<unsigned>(random.below(3) == 0 ? 1 + random.below(15)
                                                                         : 1 + random.below(2));
        if (!add_multiple_of_group_order(c.signature, multiple)) {
          add_multiple_of_group_order(c.signature, 1);
        }
      }
      break;
    case RANDOM_BYTES:
      random.fill(c.key);
      random.fill(c.signature);
      if (random.below(2) == 0) c.signature[63] &= 0x0f;
      c.message = random.bytes(64);
      break;
    case KIND_COUNT:
      break;
  }
  return c;
}

std::string describe(std::uint64_t index, const Case& c) {
  return "case " + std::to_string(index) + " (" + KINDS[c.kind].name +
         "): key=" + digest::to_hex(c.key) + " sig=" + digest::to_hex(c.signature) +
         " msg=" + digest::to_hex(c.message);
}

struct Tally {
  std::uint64_t cases = 0;
  std::uint64_t both_accept = 0;
  std::uint64_t both_reject = 0;
  std::uint64_t lenient_key_accepted = 0;  // the one allowed disagreement
  std::uint64_t disagreements = 0;
  std::uint64_t s_range_refusals = 0;
  std::uint64_t non_canonical_key_refusals = 0;

  void add(const Tally& o) {
    cases += o.cases;
    both_accept += o.both_accept;
    both_reject += o.both_reject;
    lenient_key_accepted += o.lenient_key_accepted;
    disagreements += o.disagreements;
    s_range_refusals += o.s_range_refusals;
    non_canonical_key_refusals += o.non_canonical_key_refusals;
  }
};

struct Findings {
  std::array<Tally, KIND_COUNT> tallies{};
  std::vector<std::string> examples;  // the first few disagreements
};

constexpr std::size_t MAX_EXAMPLES = 20;

void run_case(std::uint64_t index, const Pool& pool, BN_CTX* ctx, Findings& findings) {
  const Case c = make_case(index, pool, ctx);
  const auto ours =
      self_update::verify_ed25519(digest::to_hex(c.key), c.message, digest::to_hex(c.signature));
  const bool theirs =
      self_update::test_support::libcrypto_accepts_ed25519(c.key, c.message, c.signature);
  Tally& tally = findings.tallies[c.kind];
  ++tally.cases;
  const std::string reason = ours ? "accept" : ours.error().message();
  const bool key_refused = reason == self_update::test_support::KEY_Y_NOT_BELOW_P ||
                           reason == self_update::test_support::KEY_X_ZERO_WITH_SIGN;
  if (reason == S_NOT_BELOW_L) ++tally.s_range_refusals;
  if (key_refused) ++tally.non_canonical_key_refusals;
  if (ours.has_value() == theirs) {
    ++(theirs ? tally.both_accept : tally.both_reject);
  } else if (theirs && self_update::test_support::is_lenient_key_acceptance(c.key, reason)) {
    ++tally.lenient_key_accepted;
  } else {
    ++tally.disagreements;
    if (findings.examples.size() < MAX_EXAMPLES) {
      findings.examples.push_back("ours: " + reason + "; libcrypto: " +
                                  (theirs ? "accept" : "reject") + "; " + describe(index, c));
    }
  }
}

std::uint64_t case_count() {
  const char* text = std::getenv("BRENQUIL_ED25519_DIFF_CASES");
  if (text == nullptr || *text == '\0') return BRENQUIL_ED25519_DIFF_DEFAULT_CASES;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  return (*end == '\0') ? n : 0;
}

TEST(VerifyEd25519Differential, AgreesWithLibcryptoOnStructuredCases) {
  const std::uint64_t count = case_count();
  ASSERT_GT(count, 0U) << "BRENQUIL_ED25519_DIFF_CASES must be a positive whole number";
  const Pool pool = make_pool();
  ASSERT_EQ(pool.keys.size(), 48U) << "libcrypto could not make the pool's keys";
  ASSERT_EQ(pool.nonces.size(), 32U) << "libcrypto could not make the pool's nonces";
  ASSERT_EQ(pool.signed_messages.size(), 48U * 8U) << "libcrypto could not sign";

  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::vector<Findings> per_thread(threads);
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const BnCtx ctx(BN_CTX_new());
        for (std::uint64_t i = t; i < count; i += threads) {
          run_case(i, pool, ctx.get(), per_thread[t]);
        }
      });
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  Findings all;
  for (const auto& f : per_thread) {
    for (std::size_t k = 0; k < KIND_COUNT; ++k) all.tallies[k].add(f.tallies[k]);
    all.examples.insert(all.examples.end(), f.examples.begin(), f.examples.end());
  }
  std::printf("%llu cases on %zu threads in %.1f s\n", static_cast<unsigned long long>(count),
              threads, elapsed.count());
  std::printf("%-24s %9s %9s %9s %9s %9s\n", "class", "cases", "accept", "reject", "lenient",
              "disagree");
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    const Tally& t = all.tallies[k];
    std::printf("%-24s %9llu %9llu %9llu %9llu %9llu\n", KINDS[k].name,
                static_cast<unsigned long long>(t.cases),
                static_cast<unsigned long long>(t.both_accept),
                static_cast<unsigned long long>(t.both_reject),
                static_cast<unsigned long long>(t.lenient_key_accepted),
                static_cast<unsigned long long>(t.disagreements));
  }

  std::uint64_t disagreements = 0;
  for (const auto& t : all.tallies) disagreements += t.disagreements;
  std::string examples;
  for (const auto& e : all.examples) examples += "\n  " + e;
  EXPECT_EQ(disagreements, 0U) << "first disagreements:" << examples;

  // Each class does what it was built for: accepted always, never, or
  // sometimes (then both outcomes occur, given enough cases of the class).
  enum Outcome { ALWAYS, NEVER, SOMETIMES };
  const Outcome expected[KIND_COUNT] = {ALWAYS, SOMETIMES, SOMETIMES, SOMETIMES, NEVER, NEVER,
                                        NEVER,  NEVER,     NEVER,     NEVER,     NEVER, NEVER};
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    const Tally& t = all.tallies[k];
    SCOPED_TRACE(KINDS[k].name);
    if (expected[k] == ALWAYS) {
      EXPECT_EQ(t.both_accept, t.cases);
    }
    if (expected[k] == NEVER) {
      EXPECT_EQ(t.both_accept, 0U);
    }
    if (expected[k] == SOMETIMES && t.cases >= 1000) {
      EXPECT_GT(t.both_accept, 0U);
      EXPECT_GT(t.both_reject, 0U);
    }
  }
  const auto& t = all.tallies;
  EXPECT_EQ(t[S_OUT_OF_RANGE].s_range_refusals, t[S_OUT_OF_RANGE].cases)
      << "S out of range must be refused as such";
  EXPECT_EQ(t[NON_CANONICAL_KEY].non_canonical_key_refusals, t[NON_CANONICAL_KEY].cases)
      << "non-canonical A must be refused at the key point";
  if (t[NON_CANONICAL_KEY].cases >= 1000) {
    EXPECT_GT(t[NON_CANONICAL_KEY].lenient_key_accepted, 0U)
        << "libcrypto's lenient key decoding was never exercised";
  }
}

}  // namespace
