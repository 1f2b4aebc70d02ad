// verify_ed25519 against libcrypto's Ed25519 verification, the oracle. The
// input is 32 bytes of key, 64 of signature and the rest as message (shorter
// inputs are skipped). Any disagreement traps, with one exception, the one
// the differential test allows: libcrypto decodes a non-canonical key
// leniently (y >= p taken modulo p; x = 0 with the sign bit set taken as
// x = 0), so it may accept where verify_ed25519 refuses that key at the key
// point step.

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "digest/hex.hpp"
#include "self_update/ed25519.hpp"

namespace {

constexpr std::string_view KEY_Y_NOT_BELOW_P =
    "Invalid Ed25519 verifying key point: y coordinate is not below the field prime";
constexpr std::string_view KEY_X_ZERO_WITH_SIGN =
    "Invalid Ed25519 verifying key point: x is zero but its sign bit is set";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

bool libcrypto_accepts(std::span<const std::uint8_t> key, std::span<const std::uint8_t> signature,
                       std::span<const std::uint8_t> message) {
  static constexpr std::uint8_t DUMMY = 0;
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

// The non-canonical key encodings of points: y >= p, or x = 0 (y = 1 or
// y = p - 1) with the sign bit set.
bool is_non_canonical_key(std::span<const std::uint8_t> key) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 96) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const auto key = input.first(32);
  const auto signature = input.subspan(32, 64);
  const auto message = input.subspan(96);

  const auto ours =
      self_update::verify_ed25519(digest::to_hex(key), message, digest::to_hex(signature));
  const bool theirs = libcrypto_accepts(key, signature, message);
  if (ours.has_value() == theirs) return 0;
  if (theirs && is_non_canonical_key(key)) {
    const std::string& reason = ours.error().message();
    if (reason == KEY_Y_NOT_BELOW_P || reason == KEY_X_ZERO_WITH_SIGN) return 0;
  }
  __builtin_trap();
}
