/*
 * Checks which inputs the Ed25519 verifier accepts and, for rejected ones, the message that names
 * the failing step. A JSON file of vectors covers the arithmetic, while small tables pin the exact
 * texts and the order of the checks. The tables reuse one known-good key and signature and spoil
 * one part at a time, so that a failure can be put down to that part.
 */
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "digest/hex.hpp"

namespace {

using self_update::verify_ed25519;

// RFC 8032 7.1 TEST 1: empty message.
constexpr const char* RFC_KEY = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* RFC_SIG =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
    "46bd25bf5f0595bbe24655141438e7a100b";

// A function that returns a value cannot use ASSERT_TRUE, which returns without one. Undecodable
// hex is therefore recorded as a failure and the test goes on with an empty vector.
std::vector<std::uint8_t> bytes_of(const std::string& hex) {
  auto decoded = digest::from_hex(hex);
  EXPECT_TRUE(decoded) << hex;
  return decoded.value_or(std::vector<std::uint8_t>{});
}

std::string outcome(const self_update::Status& s) { return s ? "accept" : s.error().message(); }

TEST(VerifyEd25519, PublicVectorsGiveTheirOutcomeAndFailingStep) {
  std::ifstream file(SELF_UPDATE_TEST_DATA_DIR "/ed25519_vectors.json");
  ASSERT_TRUE(file) << "cannot open the vector file";
  const auto vectors = nlohmann::json::parse(file);
  // The exact count keeps an empty or shortened vector file from passing, since the loop below
  // would then check little or nothing.
  ASSERT_EQ(vectors.size(), 168U);
  // Keyed by the reject_at value of a vector. The key_point text stops after the colon because the
  // reason that follows varies, which is why the loop compares prefixes.
  const std::map<std::string, std::string> expected_prefix = {
      {"key_point", "Invalid Ed25519 verifying key point: "},
      {"sig_length", "Invalid Ed25519 signature length (must be 64 bytes)"},
      {"s_range",
       "Ed25519 cryptographic signature mismatch: scalar S is not below the group order"},
      {"mismatch",
       "Ed25519 cryptographic signature mismatch: signature does not match the message and key"},
  };
  for (const auto& v : vectors) {
    const auto id = v.at("id").get<std::string>();
    const auto message = bytes_of(v.at("msg_hex").get<std::string>());
    const auto result = verify_ed25519(v.at("key_hex").get<std::string>(), message,
                                       v.at("sig_hex").get<std::string>());
    if (v.at("expect") == "accept") {
      EXPECT_TRUE(result) << id << ": " << outcome(result);
      continue;
    }
    // A reject_at value missing from the map makes at() throw, which fails the test instead of
    // skipping the vector.
    const auto& prefix = expected_prefix.at(v.at("reject_at").get<std::string>());
    ASSERT_FALSE(result) << id << " accepted, expected " << prefix;
    EXPECT_TRUE(result.error().message().starts_with(prefix))
        << id << ": got '" << result.error().message() << "', expected '" << prefix << "'";
  }
}

TEST(VerifyEd25519, NonCanonicalAndUndecodableKeysFailAtTheKeyPoint) {
  struct Case {
    const char* what;
    std::string key_hex;
    std::string message;
  };
  // Keys are little-endian, and the top bit of the last byte is the sign of x. With p = 2^255 -
  // 19, y = p is therefore written ed, then ff bytes, then 7f. In the third key that sign bit is
  // set too; without it y is 2^255 - 1, still not below p.
  const Case cases[] = {
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "Invalid Ed25519 verifying key point: y coordinate is not below the field prime"},
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "Invalid Ed25519 verifying key point: y coordinate is not below the field prime"},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "Invalid Ed25519 verifying key point: y coordinate is not below the field prime"},
      {"y = 1, x = 0 with sign bit",
       "0100000000000000000000000000000000000000000000000000000000000080",
       "Invalid Ed25519 verifying key point: x is zero but its sign bit is set"},
      {"y = 2 has no x", "0200000000000000000000000000000000000000000000000000000000000000",
       "Invalid Ed25519 verifying key point: no curve point has this y coordinate"},
  };
  for (const auto& c : cases) {
    const auto result = verify_ed25519(c.key_hex, {}, RFC_SIG);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
  }
  // The identity (y = 1, x = 0, sign clear) is a valid, small-order key.
  const auto identity = verify_ed25519(
      "0100000000000000000000000000000000000000000000000000000000000000", {}, RFC_SIG);
  // This key decodes, so the check goes on to the signature equation. The identity contributes
  // nothing there, which leaves S*B = R, and that does not hold for RFC_SIG.
  ASSERT_FALSE(identity);
  EXPECT_EQ(
      identity.error().message(),
      "Ed25519 cryptographic signature mismatch: signature does not match the message and key");
}

TEST(VerifyEd25519, HexAndLengthChecksComeInOrder) {
  struct Case {
    std::string key_hex;
    std::string sig_hex;
    std::string message;
  };
  const std::string bad_key = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
  // Rows with two faults show which check comes first: "abc" with "zz" reports the key, and
  // bad_key with "zz" reports the key point before the signature's hex is looked at. A bad
  // character wins over an odd count: the leading space makes 65 characters, yet position 0 is
  // reported. Dropping two digits of the key leaves 31 bytes.
  const Case cases[] = {
      {"abc", "zz", "Invalid public key hex: Odd number of digits"},
      {"0g", RFC_SIG, "Invalid public key hex: Invalid character 'g' at position 1"},
      {std::string(" ").append(RFC_KEY), RFC_SIG,
       "Invalid public key hex: Invalid character ' ' at position 0"},
      {std::string(RFC_KEY).substr(2), RFC_SIG,
       "Invalid Ed25519 public key length (must be 32 bytes)"},
      {"", RFC_SIG, "Invalid Ed25519 public key length (must be 32 bytes)"},
      {bad_key, "zz",
       "Invalid Ed25519 verifying key point: y coordinate is not below the field prime"},
      {RFC_KEY, "abc", "Invalid signature hex: Odd number of digits"},
      {RFC_KEY, std::string(RFC_SIG).append("\n"),
       "Invalid signature hex: Invalid byte 0x0a at position 128"},
      {RFC_KEY, "", "Invalid Ed25519 signature length (must be 64 bytes)"},
      {RFC_KEY, std::string(RFC_SIG).append("00"),
       "Invalid Ed25519 signature length (must be 64 bytes)"},
  };
  for (const auto& c : cases) {
    const auto result = verify_ed25519(c.key_hex, {}, c.sig_hex);
    ASSERT_FALSE(result) << c.key_hex << " / " << c.sig_hex;
    EXPECT_EQ(result.error().message(), c.message) << c.key_hex << " / " << c.sig_hex;
  }
}

TEST(VerifyEd25519, UpperCaseHexAccepted) {
  std::string key = RFC_KEY, sig = RFC_SIG;
  // std::toupper is undefined for negative values other than EOF, and plain char may be signed,
  // hence the cast to unsigned char first.
  for (auto& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (auto& ch : sig) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(verify_ed25519(key, {}, sig));
  const std::uint8_t one_byte[] = {0};
  // The signature belongs to the empty message, so one zero byte must already break it. This shows
  // that the acceptance above still depends on the message.
  EXPECT_FALSE(verify_ed25519(key, one_byte, sig));
}

}  // namespace
