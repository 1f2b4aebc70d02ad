/*
 * Verifies an Ed25519 signature given in hexadecimal, using libcrypto functions looked up at run
 * time. The key's form is checked first, then the library is loaded, the key is decoded as a curve
 * point, the signature's form and scalar range are checked, and only then does libcrypto verify
 * the message. The helpers and the deleters reach the library through lib(), which dereferences
 * the load result unchecked, so nothing may use them before crypto_api() has succeeded. A failure
 * at any stage comes back as an Error naming that stage.
 */
#include "self_update/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "digest/hex.hpp"
#include "shared_library.hpp"

namespace self_update {
namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t SIGNATURE_SIZE = 64;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> GROUP_ORDER_LE = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The curve constant d = -121665/121666 mod p, big-endian hexadecimal.
constexpr const char* CURVE_D_HEX =
    "52036CEE2B6FFE738CC740797779E89800700A4D4141D8AB75EB4DCA135978A3";

// libcrypto's functions used here. The shared library is opened at the first
// verification: linking these parts of it into the program would make every
// start pay for relocating its tables, and only an update needs them.
struct CryptoApi {
  // The types come from the OpenSSL headers, so a signature here cannot drift from its
  // declaration. A new member also needs a bind() call in load_crypto_api(), or it stays null.
  decltype(&::BN_CTX_new) BN_CTX_new = nullptr;
  decltype(&::BN_CTX_free) BN_CTX_free = nullptr;
  decltype(&::BN_new) BN_new = nullptr;
  decltype(&::BN_free) BN_free = nullptr;
  decltype(&::BN_lebin2bn) BN_lebin2bn = nullptr;
  decltype(&::BN_hex2bn) BN_hex2bn = nullptr;
  decltype(&::BN_set_bit) BN_set_bit = nullptr;
  decltype(&::BN_sub_word) BN_sub_word = nullptr;
  decltype(&::BN_cmp) BN_cmp = nullptr;
  decltype(&::BN_mod_sqr) BN_mod_sqr = nullptr;
  decltype(&::BN_mod_sub) BN_mod_sub = nullptr;
  decltype(&::BN_value_one) BN_value_one = nullptr;
  decltype(&::BN_mod_mul) BN_mod_mul = nullptr;
  decltype(&::BN_mod_add) BN_mod_add = nullptr;
  decltype(&::BN_mod_inverse) BN_mod_inverse = nullptr;
  decltype(&::BN_is_zero) BN_is_zero = nullptr;
  decltype(&::BN_copy) BN_copy = nullptr;
  decltype(&::BN_rshift1) BN_rshift1 = nullptr;
  decltype(&::BN_mod_exp) BN_mod_exp = nullptr;
  decltype(&::BN_is_one) BN_is_one = nullptr;
  decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
  decltype(&::EVP_PKEY_new_raw_public_key) EVP_PKEY_new_raw_public_key = nullptr;
  decltype(&::EVP_PKEY_free) EVP_PKEY_free = nullptr;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
  decltype(&::EVP_DigestVerifyInit) EVP_DigestVerifyInit = nullptr;
  decltype(&::EVP_DigestVerify) EVP_DigestVerify = nullptr;
};

Result<const CryptoApi*> load_crypto_api() {
  auto library = detail::open_shared_library({"libcrypto.so.3", "libcrypto-3-x64.dll"});
  if (!library) return std::unexpected(std::move(library.error()));
  // Static, because callers keep the returned pointer after this function ends.
  static CryptoApi api;
  std::string missing;
  // Notes a missing symbol and goes on, so that one error lists them all, as in "libcrypto lacks
  // BN_new, BN_free".
  const auto bind = [&](const char* name, auto& out) {
    void* symbol = detail::find_symbol(*library, name);
    if (symbol == nullptr) {
      missing += missing.empty() ? name : std::string(", ") + name;
      return;
    }
    static_assert(sizeof out == sizeof symbol);
    // Copies the pointer's bytes because static_cast cannot turn a void* into a function pointer;
    // the assertion above guarantees equal sizes.
    std::memcpy(&out, &symbol, sizeof out);
  };
  bind("BN_CTX_new", api.BN_CTX_new);
  bind("BN_CTX_free", api.BN_CTX_free);
  bind("BN_new", api.BN_new);
  bind("BN_free", api.BN_free);
  bind("BN_lebin2bn", api.BN_lebin2bn);
  bind("BN_hex2bn", api.BN_hex2bn);
  bind("BN_set_bit", api.BN_set_bit);
  bind("BN_sub_word", api.BN_sub_word);
  bind("BN_cmp", api.BN_cmp);
  bind("BN_mod_sqr", api.BN_mod_sqr);
  bind("BN_mod_sub", api.BN_mod_sub);
  bind("BN_value_one", api.BN_value_one);
  bind("BN_mod_mul", api.BN_mod_mul);
  bind("BN_mod_add", api.BN_mod_add);
  bind("BN_mod_inverse", api.BN_mod_inverse);
  bind("BN_is_zero", api.BN_is_zero);
  bind("BN_copy", api.BN_copy);
  bind("BN_rshift1", api.BN_rshift1);
  bind("BN_mod_exp", api.BN_mod_exp);
  bind("BN_is_one", api.BN_is_one);
  bind("ERR_clear_error", api.ERR_clear_error);
  bind("EVP_PKEY_new_raw_public_key", api.EVP_PKEY_new_raw_public_key);
  bind("EVP_PKEY_free", api.EVP_PKEY_free);
  bind("EVP_MD_CTX_new", api.EVP_MD_CTX_new);
  bind("EVP_MD_CTX_free", api.EVP_MD_CTX_free);
  bind("EVP_DigestVerifyInit", api.EVP_DigestVerifyInit);
  bind("EVP_DigestVerify", api.EVP_DigestVerify);
  if (!missing.empty()) return std::unexpected(Error("libcrypto lacks " + missing));
  return &api;
}

// The loaded functions, opened once per process; thread-safe.
Result<const CryptoApi*> crypto_api() {
  // The first call decides for the whole process: a failed load is kept as well, and later calls
  // return the same error without another try.
  static const Result<const CryptoApi*> api = load_crypto_api();
  return api;
}

// The functions once `crypto_api()` has succeeded.
const CryptoApi& lib() { return **crypto_api(); }

// The deleters look their function up when they run. unique_ptr does not call them for a null
// pointer, so an empty one needs no library.
struct BnFree {
  void operator()(BIGNUM* n) const noexcept { lib().BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const noexcept { lib().BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { lib().EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { lib().EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Error key_point_error(std::string_view reason) {
  return Error("Invalid Ed25519 verifying key point: " + std::string(reason));
}
Error mismatch_error(std::string_view reason) {
  return Error("Ed25519 cryptographic signature mismatch: " + std::string(reason));
}

// Decodes a compressed Edwards point as RFC 8032 (5.1.3) does, answering only
// whether the encoding is valid: y below p, a square root x of
// (y^2 - 1) / (d y^2 + 1) exists, and x = 0 does not come with the sign bit
// set. The verifier below skips the first and the last of these checks and
// reports a missing root only as a failed signature.
Status check_key_point(std::span<const std::uint8_t, KEY_SIZE> key) {
  // A copy, because the sign bit has to be cleared while the caller's key still goes to libcrypto
  // whole.
  std::array<std::uint8_t, KEY_SIZE> y_le;
  std::copy(key.begin(), key.end(), y_le.begin());
  // The encoding is little-endian: the top bit of the last byte is the sign of x, and the other
  // 255 bits are y.
  const bool x_sign = (y_le[KEY_SIZE - 1] & 0x80U) != 0;
  y_le[KEY_SIZE - 1] &= 0x7FU;

  const std::unique_ptr<BN_CTX, BnCtxFree> ctx(lib().BN_CTX_new());
  // d starts empty because BN_hex2bn allocates its number itself; the others are allocated here
  // and checked together below.
  Bn p(lib().BN_new()), y(lib().BN_lebin2bn(y_le.data(), static_cast<int>(y_le.size()), nullptr)),
      d(nullptr), y2(lib().BN_new()), u(lib().BN_new()), v(lib().BN_new()), v_inv(lib().BN_new()),
      x2(lib().BN_new()), exponent(lib().BN_new()), legendre(lib().BN_new());
  BIGNUM* d_raw = nullptr;
  const bool ready = ctx && p && y && y2 && u && v && v_inv && x2 && exponent && legendre &&
                     lib().BN_hex2bn(&d_raw, CURVE_D_HEX) != 0;
  // Takes ownership before the check below, so that an early return frees it too; it is null when
  // BN_hex2bn did not run.
  d.reset(d_raw);
  // p = 2^255 - 19
  if (!ready || lib().BN_set_bit(p.get(), 255) != 1 || lib().BN_sub_word(p.get(), 19) != 1) {
    return std::unexpected(key_point_error("out of memory while decoding"));
  }
  // Without this, the 19 values from p to 2^255 - 1 would be second encodings of small y: p + 1
  // would stand for 1.
  if (lib().BN_cmp(y.get(), p.get()) >= 0) {
    return std::unexpected(key_point_error("y coordinate is not below the field prime"));
  }
  // Computes u = y^2 - 1, v = d y^2 + 1 and x^2 = u / v, stopping at the first failed step. The
  // inverse exists for every y: -1 is a square mod p and d is not, so v is never zero.
  bool ok = lib().BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) == 1 &&
            lib().BN_mod_sub(u.get(), y2.get(), lib().BN_value_one(), p.get(), ctx.get()) == 1 &&
            lib().BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) == 1 &&
            lib().BN_mod_add(v.get(), v.get(), lib().BN_value_one(), p.get(), ctx.get()) == 1 &&
            lib().BN_mod_inverse(v_inv.get(), v.get(), p.get(), ctx.get()) != nullptr &&
            lib().BN_mod_mul(x2.get(), u.get(), v_inv.get(), p.get(), ctx.get()) == 1;
  // Happens for y = 1, where u is 0. It has to be settled before Euler's criterion, which yields 0
  // rather than 1 for zero and would reject a valid point.
  if (ok && lib().BN_is_zero(x2.get())) {
    if (x_sign) return std::unexpected(key_point_error("x is zero but its sign bit is set"));
    return {};
  }
  // Euler's criterion: x^2 has a root exactly when x2^((p-1)/2) = 1.
  ok = ok && lib().BN_copy(exponent.get(), p.get()) != nullptr &&
       lib().BN_sub_word(exponent.get(), 1) == 1 &&
       lib().BN_rshift1(exponent.get(), exponent.get()) == 1 &&
       lib().BN_mod_exp(legendre.get(), x2.get(), exponent.get(), p.get(), ctx.get()) == 1;
  // Covers a failure in either chain above. The queue is cleared so that no stale libcrypto error
  // is left for later calls on this thread.
  if (!ok) {
    lib().ERR_clear_error();
    return std::unexpected(key_point_error("arithmetic failed while decoding"));
  }
  if (!lib().BN_is_one(legendre.get())) {
    return std::unexpected(key_point_error("no curve point has this y coordinate"));
  }
  return {};
}

// Compares from the most significant byte, the last one, and the first difference decides: a last
// byte of 0x0F is below L, 0x11 is above, and 0x10 moves on to the next byte down. The input may
// have at most 32 bytes, since its index also goes into GROUP_ORDER_LE. The limit matters because
// S and S + L satisfy the same equation, which would give one message two valid signatures.
bool scalar_below_group_order(std::span<const std::uint8_t> s_le) {
  for (std::size_t i = s_le.size(); i-- > 0;) {
    if (s_le[i] != GROUP_ORDER_LE[i]) return s_le[i] < GROUP_ORDER_LE[i];
  }
  return false;  // equal to L
}

}  // namespace

// The message is taken as raw bytes. download_and_verify() passes the announced SHA-256 text
// exactly as received, although it trims whitespace for its own digest comparison.
Status verify_ed25519(std::string_view public_key_hex, std::span<const std::uint8_t> message,
                      std::string_view signature_hex) {
  auto key = digest::from_hex(public_key_hex);
  if (!key) return std::unexpected(Error("Invalid public key hex: " + key.error()));
  // The fixed-size span built for check_key_point() below relies on exactly this length.
  if (key->size() != KEY_SIZE) {
    return std::unexpected(Error("Invalid Ed25519 public key length (must be 32 bytes)"));
  }
  // Has to come before check_key_point(), which calls lib() from its first allocation on.
  if (auto api = crypto_api(); !api) {
    return std::unexpected(Error("Ed25519 verification is unavailable", api.error()));
  }
  if (auto point = check_key_point(std::span<const std::uint8_t, KEY_SIZE>(key->data(), KEY_SIZE));
      !point) {
    return point;
  }
  auto signature = digest::from_hex(signature_hex);
  if (!signature) return std::unexpected(Error("Invalid signature hex: " + signature.error()));
  if (signature->size() != SIGNATURE_SIZE) {
    return std::unexpected(Error("Invalid Ed25519 signature length (must be 64 bytes)"));
  }
  // The first 32 bytes of a signature encode the point R, the last 32 the scalar S.
  if (!scalar_below_group_order(std::span(*signature).subspan(32))) {
    return std::unexpected(mismatch_error("scalar S is not below the group order"));
  }

  // Cofactorless verification: R is recomputed and compared byte for byte.
  const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      lib().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(lib().EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; libcrypto expects null here.
  if (!pkey || !ctx ||
      lib().EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    lib().ERR_clear_error();
    return std::unexpected(mismatch_error("the verifier could not be set up"));
  }
  static constexpr std::uint8_t EMPTY = 0;
  // An empty span may hold a null pointer, so libcrypto gets the address of a real byte with
  // length zero.
  const std::uint8_t* data = message.empty() ? &EMPTY : message.data();
  const int verdict =
      lib().EVP_DigestVerify(ctx.get(), signature->data(), signature->size(), data, message.size());
  // A mismatch gives 0 and other errors may give a negative value, so anything but 1 is refused.
  if (verdict != 1) {
    lib().ERR_clear_error();
    return std::unexpected(mismatch_error("signature does not match the message and key"));
  }
  return {};
}

}  // namespace self_update
