#pragma once

// libcrypto's Ed25519 verification, the oracle that the differential test
// and the differential fuzz target compare verify_ed25519 with, and the one
// class of inputs on which the two may rightly disagree. Header-only: the
// fuzz targets are a build of their own.

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace self_update::test_support {

// verify_ed25519's refusals of a key that is not a canonical point encoding.
inline constexpr std::string_view KEY_Y_NOT_BELOW_P =
    "Invalid Ed25519 verifying key point: y coordinate is not below the field prime";
inline constexpr std::string_view KEY_X_ZERO_WITH_SIGN =
    "Invalid Ed25519 verifying key point: x is zero but its sign bit is set";

// Whether libcrypto accepts `signature` over `message` under the 32-byte
// `key`. Leaves libcrypto's error queue empty.
inline bool libcrypto_accepts_ed25519(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message,
                                      std::span<const std::uint8_t> signature) {
  struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
  };
  struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
  };
  static constexpr std::uint8_t DUMMY = 0;  // libcrypto wants a pointer even for no bytes
  const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool accepted =
      pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                       message.empty() ? &DUMMY : message.data(), message.size()) == 1;
  ERR_clear_error();
  return accepted;
}

// True when the 32-byte `key` is not the canonical encoding of a point with
// its y: y >= p, or x = 0 (y = 1 or y = p - 1) with the sign bit set.
// Independent of the verifier under test.
inline bool is_non_canonical_ed25519_key(std::span<const std::uint8_t> key) {
  const auto all = [&](std::uint8_t value) {
    return std::all_of(key.begin() + 1, key.begin() + 31, [=](auto b) { return b == value; });
  };
  const int top = key[31] & 0x7f;
  const bool sign = (key[31] & 0x80) != 0;
  const bool y_at_least_p = all(0xff) && top == 0x7f && key[0] >= 0xed;
  const bool y_is_one = all(0) && top == 0 && key[0] == 0x01;
  const bool y_is_p_minus_one = all(0xff) && top == 0x7f && key[0] == 0xec;
  return y_at_least_p || (sign && (y_is_one || y_is_p_minus_one));
}

// The disagreement both allow: libcrypto decodes a non-canonical key
// leniently (y >= p taken modulo p; x = 0 with the sign bit set taken as
// x = 0) and may accept where verify_ed25519 refuses the key with `refusal`.
inline bool is_lenient_key_acceptance(std::span<const std::uint8_t> key, std::string_view refusal) {
  return (refusal == KEY_Y_NOT_BELOW_P || refusal == KEY_X_ZERO_WITH_SIGN) &&
         is_non_canonical_ed25519_key(key);
}

}  // namespace self_update::test_support
