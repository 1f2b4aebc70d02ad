/*
 * Checks how parse_update_metadata reads an update announcement from JSON, as an object or as an
 * array, and how it refuses bad ones. Each test feeds literal texts through the parser and
 * compares the fields or the error message, sharing no state with the others. Messages about a
 * record's content are compared word for word, so rewording one in the parser means changing it
 * here; for malformed JSON only the beginning is fixed.
 */
#include "self_update/update_metadata.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using self_update::parse_update_metadata;
using self_update::UpdateMetadata;

// The object form (unknown members skipped) and the array form in member
// order, every text kept exactly as received.
TEST(ParseUpdateMetadata, BothFormsKeepTextsAsReceived) {
  // In the raw strings "\n" is a JSON escape, while in the expected values it is a real newline,
  // so the first case shows that escapes are decoded but nothing is trimmed. `expected` is filled
  // by position and so depends on the member order of UpdateMetadata.
  const struct {
    const char* json;
    UpdateMetadata expected;
  } cases[] = {
      {R"({
    "version_available": " v0.2.0 ", "download_url": "https://example.com/app",
    "sha256": "ABC\n", "signature_hex": "00ff", "mandatory": true, "extra": {"a": [1, 2]}})",
       {" v0.2.0 ", "https://example.com/app", "ABC\n", "00ff", true}},
      {R"(["0.2.0", "https://h/x", "d1", "5e", true])", {"0.2.0", "https://h/x", "d1", "5e", true}},
  };
  for (const auto& c : cases) {
    const auto m = parse_update_metadata(c.json);
    // Stops the whole test on failure, because the lines below read through `m`.
    ASSERT_TRUE(m) << c.json << ": " << m.error().message();
    EXPECT_EQ(m->version_available, c.expected.version_available) << c.json;
    EXPECT_EQ(m->download_url, c.expected.download_url) << c.json;
    EXPECT_EQ(m->sha256, c.expected.sha256) << c.json;
    EXPECT_EQ(m->signature_hex, c.expected.signature_hex) << c.json;
    EXPECT_EQ(m->mandatory, c.expected.mandatory) << c.json;
  }
}

// A signature that is left out and one given as null must end the same way, as nullopt, in both
// forms. The array may stop after its three required values.
TEST(ParseUpdateMetadata, OptionalMembersDefault) {
  for (const char* json : {R"({"version_available":"1","download_url":"u","sha256":"d"})",
                           R"({"version_available":"1","download_url":"u","sha256":"d",
                               "signature_hex":null})",
                           R"(["1","u","d"])", R"(["1","u","d",null])"}) {
    const auto m = parse_update_metadata(json);
    ASSERT_TRUE(m) << json << ": " << m.error().message();
    EXPECT_EQ(m->signature_hex, std::nullopt) << json;
    EXPECT_FALSE(m->mandatory) << json;
  }
}

// Repetition is an error only for known members. The required ones here stand between unknown
// ones, so skipping must not end the reading early.
TEST(ParseUpdateMetadata, UnknownMembersSkippedEvenWhenRepeated) {
  const auto m = parse_update_metadata(
      R"({"x":1,"x":2,"version_available":"1","download_url":"u","sha256":"d","y":null})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->version_available, "1");
}

TEST(ParseUpdateMetadata, InvalidRecords) {
  struct Case {
    std::string json;
    std::string message;
  };
  // The repeated 'mandatory' starts with false and the repeated 'signature_hex' with null, values
  // equal to the defaults, so the parser cannot detect repetition by looking for a changed field.
  // In the array form position decides the name: two values lack 'sha256', none lack
  // 'version_available', the first one missing. Null is accepted for 'signature_hex' but not for
  // 'mandatory'.
  const Case cases[] = {
      {R"({"version_available":"1","version_available":"2","download_url":"u","sha256":"d"})",
       "Invalid update announcement: member 'version_available' occurs more than once"},
      {R"({"version_available":"1","download_url":"u","sha256":"d","mandatory":false,
           "mandatory":true})",
       "Invalid update announcement: member 'mandatory' occurs more than once"},
      {R"({"version_available":"1","download_url":"u","sha256":"d","signature_hex":null,
           "signature_hex":"ab"})",
       "Invalid update announcement: member 'signature_hex' occurs more than once"},
      {R"({"version_available":"1","download_url":"u"})",
       "Invalid update announcement: missing member 'sha256'"},
      {R"({"download_url":"u","sha256":"d"})",
       "Invalid update announcement: missing member 'version_available'"},
      {R"({"version_available":1,"download_url":"u","sha256":"d"})",
       "Invalid update announcement: member 'version_available' must be a string"},
      {R"({"version_available":"1","download_url":null,"sha256":"d"})",
       "Invalid update announcement: member 'download_url' must be a string"},
      {R"({"version_available":"1","download_url":"u","sha256":"d","signature_hex":5})",
       "Invalid update announcement: member 'signature_hex' must be a string or null"},
      {R"({"version_available":"1","download_url":"u","sha256":"d","mandatory":"true"})",
       "Invalid update announcement: member 'mandatory' must be a boolean"},
      {R"({"version_available":"1","download_url":"u","sha256":"d","mandatory":null})",
       "Invalid update announcement: member 'mandatory' must be a boolean"},
      {R"(["1","u"])", "Invalid update announcement: missing member 'sha256'"},
      {R"([])", "Invalid update announcement: missing member 'version_available'"},
      {R"(["1","u","d",null,false,"more"])",
       "Invalid update announcement: array form holds 6 values, at most 5 allowed"},
      {R"(["1","u","d",null,1])",
       "Invalid update announcement: member 'mandatory' must be a boolean"},
      {R"("0.2.0")", "Invalid update announcement: expected a JSON object or array"},
  };
  for (const auto& c : cases) {
    const auto m = parse_update_metadata(c.json);
    // Checked first, since error() may only be read when parsing failed.
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error().message(), c.message) << c.json;
  }
}

TEST(ParseUpdateMetadata, MalformedJsonIsInvalid) {
  // Empty text, an unclosed object, a trailing comma, a second value after the first, and a byte
  // that is not UTF-8. "{}" alone would be valid JSON, so "{} {}" shows that the parser must look
  // at the text to its end.
  for (const char* json : {"", "{", R"({"version_available":"1",})", "{} {}", "\xff"}) {
    const auto m = parse_update_metadata(json);
    ASSERT_FALSE(m) << json;
    // The text after the parenthesis is left open and shown only when the check fails.
    EXPECT_TRUE(m.error().message().starts_with("Invalid update announcement: not valid JSON ("))
        << json << ": " << m.error().message();
  }
}

}  // namespace
