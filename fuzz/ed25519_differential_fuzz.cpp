// verify_ed25519 against libcrypto's Ed25519 verification, the oracle. The
// input is 32 bytes of key, 64 of signature and the rest as message (shorter
// inputs are skipped). Any disagreement traps, with one exception, the one
// the differential test allows: libcrypto decodes a non-canonical key
// leniently (y >= p taken modulo p; x = 0 with the sign bit set taken as
// x = 0), so it may accept where verify_ed25519 refuses that key at the key
// point step.

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519.hpp"
#include "digest/hex.hpp"
#include "self_update/testing/ed25519_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 96) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const auto key = input.first(32);
  const auto signature = input.subspan(32, 64);
  const auto message = input.subspan(96);

  const auto ours =
      self_update::verify_ed25519(digest::to_hex(key), message, digest::to_hex(signature));
  const bool theirs = self_update::test_support::libcrypto_accepts_ed25519(key, message, signature);
  if (ours.has_value() == theirs) return 0;
  if (theirs && self_update::test_support::is_lenient_key_acceptance(key, ours.error().message())) {
    return 0;
  }
  __builtin_trap();
}
