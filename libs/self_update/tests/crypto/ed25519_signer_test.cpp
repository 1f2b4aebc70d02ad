// The tests' signer against RFC 8032's own examples, so that a signature the
// verifier accepts in another test is a real Ed25519 signature.

#include "self_update/testing/ed25519_signer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/ed25519.hpp"
#include "digest/hex.hpp"

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& hex) { return digest::from_hex(hex).value(); }

TEST(Ed25519Signer, GivesTheKeysAndSignaturesOfRfc8032) {
  struct Case {
    const char* name;
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9"
       "b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "1"
       "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "d"
       "c6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // std::copy does not look at the room left in its destination, so a seed literal has to stay
    // at 64 hex digits, which decode to the 32 bytes of an Ed25519 seed.
    self_update::test_support::Ed25519Seed seed{};
    const auto seed_bytes = bytes_of(c.seed);
    std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
    const auto message = bytes_of(c.message);
    EXPECT_EQ(digest::to_hex(self_update::test_support::ed25519_public_key(seed)), c.public_key);
    // Ed25519 derives its nonce from the seed and the message instead of drawing it at random, so
    // the same inputs give the same 64 bytes and the result can be compared digit for digit with
    // the published one.
    const std::string signature =
        digest::to_hex(self_update::test_support::ed25519_sign(seed, message));
    EXPECT_EQ(signature, c.signature);
    // The verifier gets the signer's own output but the RFC's public key. This still runs when a
    // comparison above has failed, and then tells whether the differing signature at least holds
    // under the expected key.
    EXPECT_TRUE(self_update::verify_ed25519(c.public_key, message, signature));
  }
}

}  // namespace
