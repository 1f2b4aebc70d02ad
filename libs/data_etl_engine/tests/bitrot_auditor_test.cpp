/*
 * Checks audit_chunk against one fixed payload whose SHA-256 is known, then against a changed
 * payload and an empty one. The verified hash must depend on the payload alone, while the
 * corrupted flag also depends on the recorded text, which is compared character for character. An
 * empty recorded hash means there is nothing to compare with, so it is not reported as corruption.
 */
#include "data_etl_engine/archive/bitrot_auditor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "digest/sha256.hpp"

namespace {

using data_etl_engine::ArchiveChunk;
using data_etl_engine::audit_chunk;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

constexpr std::string_view SAMPLE = "enterprise_cold_archive_chunk_2026";
// SHA-256 of SAMPLE, computed independently.
constexpr std::string_view SAMPLE_DIGEST =
    "c3efabd8cdfd0274cfcc82fb15fd4145019ac68b38ce58c350deb584afe1ba97";

TEST(BitrotAuditor, RecordedDigestDecidesCorruption) {
  const std::string digest(SAMPLE_DIGEST);
  std::string upper = digest;
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });
  std::string one_digit_changed = digest;
  // The digit at index 10 is 'f' and becomes '0'; the test for '0' ensures a real change for
  // whatever digit stands there.
  one_digit_changed[10] = one_digit_changed[10] == '0' ? '1' : '0';

  struct Case {
    const char* what;
    std::string expected_hash;
    bool corrupted;
  };
  const std::vector<Case> cases = {
      {"matching digest", digest, false},
      {"empty recorded digest", "", false},
      {"one digit changed", one_digit_changed, true},
      {"upper-case digest", upper, true},
      {"one digit short", digest.substr(0, 63), true},
      {"one digit too many", digest + "0", true},
      {"digest of another payload", digest::sha256_hex(std::string_view("x")), true},
  };
  for (const Case& c : cases) {
    const auto result = audit_chunk({"chunk_001.parquet", bytes_of(SAMPLE), c.expected_hash});
    EXPECT_EQ(result.corrupted, c.corrupted) << c.what;
    // The hash of the payload is returned even when the recorded one differs.
    EXPECT_EQ(result.verified_hash, digest) << c.what;
    EXPECT_EQ(result.chunk_name, "chunk_001.parquet") << c.what;
  }
}

TEST(BitrotAuditor, OneChangedPayloadByteIsCorrupted) {
  ArchiveChunk chunk{"c", bytes_of(SAMPLE), std::string(SAMPLE_DIGEST)};
  // Flipping the lowest bit turns the 'p' of "enterprise" into 'q', the smallest change a payload
  // can have.
  chunk.payload[5] ^= 0x01;
  const auto result = audit_chunk(chunk);
  EXPECT_TRUE(result.corrupted);
  EXPECT_NE(result.verified_hash, chunk.expected_hash);
}

TEST(BitrotAuditor, EmptyPayloadHasTheStandardDigest) {
  const auto result = audit_chunk({"empty", {}, ""});
  EXPECT_EQ(result.verified_hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(result.corrupted);
}

}  // namespace
