/*
 * Checks the JSON text of an update record in both directions, and the file names derived from an
 * executable and a feed URL. Records built from key_of and outcome_of are written and read back.
 * Texts built from record_text, FETCH and OUTCOME are altered with with() and must be refused with
 * one exact message. Between the two stands the size limit: the parser refuses a longer text, so
 * the serializer must shorten a record until it fits. The tests share only constants and these
 * helpers, and can run in any order.
 */
#include "state/update_record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using self_update::AnnouncementKey;
using self_update::FeedFetch;
using self_update::OutcomeKind;
using self_update::parse_update_record;
using self_update::RECORD_OUTCOME_LIMIT;
using self_update::RECORD_SIZE_LIMIT;
using self_update::serialize_update_record;
using self_update::UpdateOutcome;
using self_update::UpdateRecord;

// Different numbers give different keys through the version and the URL; the other two members
// stay the same. key_of(1) is version 1.1 with the URL ending in app-1.
AnnouncementKey key_of(int n) {
  return {"1." + std::to_string(n), "https://example.com/app-" + std::to_string(n),
          std::string(64, 'a'), "5e"};
}

// The number decides the flags, so a run of outcomes mixes them: 1 is an error line not yet shown,
// 2 is neither, 3 is both. The line has a character outside ASCII, quotes, a tab and a backslash,
// so that escaping is exercised in each outcome.
UpdateOutcome outcome_of(int n, OutcomeKind kind) {
  UpdateOutcome o;
  o.key = key_of(n);
  o.kind = kind;
  o.at = 1'700'000'000 + n;
  o.line = "Update " + std::to_string(n) + " \xe2\x9c\x93 \"done\"\t\\";
  o.line_is_error = n % 2 == 1;
  o.shown = n % 3 == 0;
  o.failures = static_cast<std::uint32_t>(n);
  // The largest 32-bit value, so a reader that went through a signed 32-bit integer would lose it.
  o.interrupted = 4'294'967'295U;
  return o;
}

// The text a test record takes: `fetch`, `handed` and `outcomes` as JSON text.
std::string record_text(const std::string& fetch, const std::string& handed,
                        const std::string& outcomes) {
  // All members are present, in the order in which the serializer writes them. The arguments go in
  // unquoted, so a caller passes "h" with its quotes for a text, or null for nothing.
  return R"({"format":1,"executable":"/e","feed_url":"https://f/","fetch":)" + fetch +
         R"(,"handed":)" + handed + R"(,"outcomes":[)" + outcomes + "]}";
}

// A successful fetch with an empty failure. The two belong together: the parser refuses a failure
// text beside ok true, and a body beside ok false.
const std::string FETCH = R"({"at":5,"ok":true,"body":"b","failure":""})";
const std::string OUTCOME =
    R"({"version":"1","url":"u","sha256":"s","signature":"","kind":"failed","at":5,)"
    R"("line":"l","line_is_error":true,"shown":false,"failures":1,"interrupted":0})";

// `text` with its first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced. In a full record the fetch stands before the outcomes, so
  // "at":5 alone changes fetch.at; to reach the at of an outcome, the pattern has to start at its
  // "kind":"failed". A pattern that is not found is reported as a failure, so no case passes on an
  // unchanged text.
  const auto at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << from << " not in " << text;
  return text.replace(at, from.size(), to);
}

std::string outcomes_of(std::size_t count) {
  std::string out;
  // The comma goes before each outcome but the first. The outcomes are all alike, keys included,
  // and the parser takes such a list: it limits their number but does not ask for distinct keys.
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + OUTCOME;
  return out;
}

// RoundTripKeepsEveryMember picks from these by n % 5, and with eight outcomes each kind is
// written and read at least once.
constexpr OutcomeKind KINDS[] = {OutcomeKind::started, OutcomeKind::interrupted,
                                 OutcomeKind::succeeded, OutcomeKind::refused, OutcomeKind::failed};

TEST(UpdateRecord, RoundTripKeepsEveryMember) {
  UpdateRecord record;
  record.executable = "/opt/\xc3\xa9t\xc3\xa9/app";
  record.feed_url = "https://example.com/feed.json";
  // The time is the largest signed 64-bit value, and the body is itself JSON with a newline and a
  // control character, which have to be escaped inside the record.
  record.fetch =
      FeedFetch{9'223'372'036'854'775'807, true, "{\"version_available\":\"2\"}\n\x01", ""};
  // Sixteen characters: 14 of JSON text, a NUL and an x. The length must be given, or the string
  // would end at the NUL. What is handed on is kept as plain text and not parsed, so it need not
  // be valid JSON.
  record.handed = std::string("{\"a\":\"\\u0000\"}\0x", 16);
  // Exactly as many outcomes as a record keeps. With one more the serializer would drop the
  // oldest, and the comparison below would fail.
  for (int n = 0; n < static_cast<int>(RECORD_OUTCOME_LIMIT); ++n) {
    record.outcomes.push_back(outcome_of(n, KINDS[n % 5]));
  }
  const std::string text = serialize_update_record(record);
  const auto parsed = parse_update_record(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(*parsed, record);

  // The exact text of a small one, and a failed fetch with nothing handed.
  UpdateRecord small;
  small.executable = "/e";
  small.feed_url = "u";
  small.fetch = FeedFetch{3, false, "", "Update check failed"};
  small.outcomes.push_back(outcome_of(1, OutcomeKind::refused));
  const std::string small_text = serialize_update_record(small);
  // Pins the order of the members, and that an absent handed text is written as null and not left
  // out, since the parser requires the member. The check mark goes out as UTF-8, while the quotes,
  // the tab and the backslash are escaped.
  EXPECT_EQ(small_text,
            R"({"format":1,"executable":"/e","feed_url":"u","fetch":{"at":3,"ok":false,"body":"",)"
            R"("failure":"Update check failed"},"handed":null,"outcomes":[{"version":"1.1",)"
            R"("url":"https://example.com/app-1","sha256":")" +
                std::string(64, 'a') +
                R"(","signature":"5e","kind":"refused","at":1700000001,)"
                R"("line":"Update 1 ✓ \"done\"\t\\","line_is_error":true,"shown":false,)"
                R"("failures":1,"interrupted":4294967295}]})");
  const auto small_parsed = parse_update_record(small_text);
  ASSERT_TRUE(small_parsed) << small_parsed.error().message();
  EXPECT_EQ(*small_parsed, small);
}

TEST(UpdateRecord, ReadsEdgeValues) {
  const std::string padded = record_text("null", "null", "");
  // Each text lies just inside a limit: the full number of outcomes, the largest 64-bit time, the
  // largest 32-bit counter, and spaces up to exactly RECORD_SIZE_LIMIT bytes. Minus zero is read
  // as a time although -1 is refused. An empty handed text is allowed, as are white space around
  // the record and a byte order mark before it.
  const std::string cases[] = {
      record_text("null", "null", outcomes_of(RECORD_OUTCOME_LIMIT)),
      record_text(with(FETCH, R"("at":5)", R"("at":9223372036854775807)"), R"("")", ""),
      record_text(with(FETCH, R"("at":5)", R"("at":-0)"), "null", ""),
      record_text("null", "null", with(OUTCOME, R"("failures":1)", R"("failures":4294967295)")),
      record_text(R"({"at":0,"ok":false,"body":"","failure":"x"})", "null", ""),
      " \n\t" + padded + " \r\n",
      "\xef\xbb\xbf" + padded,  // a byte order mark
      padded + std::string(RECORD_SIZE_LIMIT - padded.size(), ' '),
  };
  for (const std::string& text : cases) {
    const auto parsed = parse_update_record(text);
    ASSERT_TRUE(parsed) << text.substr(0, 200) << ": " << parsed.error().message();
    // There is no expected record for these texts. Writing what was read and reading it once more
    // shows that the values survive, and that the serializer finds nothing to change in a record
    // the parser has accepted.
    const auto again = parse_update_record(serialize_update_record(*parsed));
    ASSERT_TRUE(again) << text.substr(0, 200) << ": " << again.error().message();
    EXPECT_EQ(*again, *parsed) << text.substr(0, 200);
  }
}

TEST(UpdateRecord, RefusesHostileTexts) {
  // The starting point of most cases. Each changes one thing in it, so the message can be traced
  // to that change.
  const std::string valid = record_text(FETCH, R"("h")", OUTCOME);
  // A wrong type and a value out of range share this message, which gives the full path to the
  // member, such as outcomes[0].kind.
  const auto wrong_type = [](const std::string& name) {
    return "Update record member '" + name + "' has the wrong type or value";
  };
  // Covers more than broken syntax: text after the record, comments, bytes that are not UTF-8,
  // lone surrogates, and a number too large for a double. The 30,000 open brackets also check that
  // deep nesting ends in this error and does not exhaust the stack.
  const std::string not_json = "Update record is not valid JSON";
  // The format must be the integer 1: the text "1", 1.0 and true are all refused. 30,000 brackets
  // that are properly closed are valid JSON, so they get as far as this check and fail here
  // because an array is no record.
  const std::string not_format = "Update record is not of format 1";
  struct Case {
    std::string text;
    std::string message;
  };
  // The order of the checks shows in the messages. The size comes before the syntax. Duplicates
  // come before unexpected members: a repeated y inside the unknown member x of an outcome is
  // reported as the duplicate, not x as unexpected. Of two unexpected members, zz and extra, the
  // message names extra, although zz stands first in the text. The times run from 0 to the 64-bit
  // maximum, so 9223372036854775808, one past it, is refused, as is 4294967296 for a 32-bit
  // counter.
  const Case cases[] = {
      // Size and syntax.
      {valid + std::string(RECORD_SIZE_LIMIT + 1 - valid.size(), ' '),
       "Update record exceeds 65536 bytes"},
      {"", not_json},
      {valid.substr(0, valid.size() - 1), not_json},
      {valid.substr(0, valid.size() / 2), not_json},
      {valid + "x", not_json},
      {valid + "{}", not_json},
      {"/**/" + valid, not_json},
      {with(valid, R"("/e")", "\"\xff\""), not_json},
      {with(valid, R"("/e")", "\"\xc0\xaf\""), not_json},      // overlong '/'
      {with(valid, R"("/e")", "\"\xed\xa0\x80\""), not_json},  // a surrogate's bytes
      {with(valid, R"("/e")", "\"\xe2\x82\""), not_json},      // cut short
      {with(valid, R"("/e")", R"("\ud800")"), not_json},
      {with(valid, R"("/e")", R"("\udc00\ud800")"), not_json},
      {with(valid, R"("/e")", "\"a\nb\""), not_json},
      {with(valid, R"("at":5)", R"("at":1e400)"), not_json},
      {std::string(30000, '['), not_json},
      // Duplicates, wherever they are.
      {with(valid, R"("format":1,)", R"("format":1,"format":1,)"),
       "Update record member 'format' occurs more than once"},
      {with(valid, R"("ok":true,)", R"("ok":true,"ok":true,)"),
       "Update record member 'fetch.ok' occurs more than once"},
      {record_text("null", "null",
                   OUTCOME + "," + with(OUTCOME, R"("at":5,)", R"("at":5,"at":5,)")),
       "Update record member 'outcomes[1].at' occurs more than once"},
      {record_text("null", "null", R"({"x":[0,{"y":1,"y":2}]})"),
       "Update record member 'outcomes[0].x[1].y' occurs more than once"},
      // Not a record of this format.
      {"[]", not_format},
      {"1", not_format},
      {R"("x")", not_format},
      {"null", not_format},
      {std::string(30000, '[') + std::string(30000, ']'), not_format},
      {with(valid, R"("format":1,)", ""), not_format},
      {with(valid, R"("format":1)", R"("format":2)"), not_format},
      {with(valid, R"("format":1)", R"("format":"1")"), not_format},
      {with(valid, R"("format":1)", R"("format":1.0)"), not_format},
      {with(valid, R"("format":1)", R"("format":true)"), not_format},
      // Unexpected and missing members.
      {with(valid, R"("format":1,)", R"("format":1,"zz":0,"extra":null,)"),
       "Update record has an unexpected member 'extra'"},
      {with(valid, R"("ok":true,)", R"("ok":true,"x":1,)"),
       "Update record has an unexpected member 'fetch.x'"},
      {with(valid, R"("shown":false,)", R"("shown":false,"mandatory":true,)"),
       "Update record has an unexpected member 'outcomes[0].mandatory'"},
      {with(valid, R"("executable":"/e",)", ""), "Update record lacks member 'executable'"},
      {with(valid, R"(,"handed":"h")", ""), "Update record lacks member 'handed'"},
      {with(valid, R"(,"failure":"")", ""), "Update record lacks member 'fetch.failure'"},
      {with(valid, R"(,"interrupted":0)", ""),
       "Update record lacks member 'outcomes[0].interrupted'"},
      // Types and values: the record's own members.
      {with(valid, R"("/e")", "1"), wrong_type("executable")},
      {with(valid, R"("/e")", std::string(30000, '[') + std::string(30000, ']')),
       wrong_type("executable")},
      {with(valid, R"("https://f/")", "null"), wrong_type("feed_url")},
      {with(valid, R"("h")", "1"), wrong_type("handed")},
      {with(valid, R"("h")", R"({"a":1})"), wrong_type("handed")},
      {record_text("[]", "null", ""), wrong_type("fetch")},
      {record_text("true", "null", ""), wrong_type("fetch")},
      {with(with(valid, R"("outcomes":[)", R"("outcomes":{"a":)"), "]}", "}}"),
       wrong_type("outcomes")},
      {record_text("null", "null", outcomes_of(RECORD_OUTCOME_LIMIT + 1)), wrong_type("outcomes")},
      {record_text("null", "null", OUTCOME + ",[]"), wrong_type("outcomes[1]")},
      // The fetch.
      {with(valid, R"("at":5)", R"("at":-1)"), wrong_type("fetch.at")},
      {with(valid, R"("at":5)", R"("at":"5")"), wrong_type("fetch.at")},
      {with(valid, R"("at":5)", R"("at":5.5)"), wrong_type("fetch.at")},
      {with(valid, R"("at":5)", R"("at":9223372036854775808)"), wrong_type("fetch.at")},
      {with(valid, R"("at":5)", R"("at":-9223372036854775808)"), wrong_type("fetch.at")},
      {with(valid, R"("at":5)", R"("at":100000000000000000000000)"), wrong_type("fetch.at")},
      {with(valid, R"("ok":true)", R"("ok":1)"), wrong_type("fetch.ok")},
      {with(valid, R"("body":"b")", R"("body":null)"), wrong_type("fetch.body")},
      {with(valid, R"("failure":"")", R"("failure":"x")"), wrong_type("fetch.failure")},
      {with(valid, R"("ok":true)", R"("ok":false)"), wrong_type("fetch.body")},
      // An outcome, the first fault in member order.
      {with(valid, R"("version":"1")", R"("version":1)"), wrong_type("outcomes[0].version")},
      {with(valid, R"("signature":"")", R"("signature":null)"),
       wrong_type("outcomes[0].signature")},
      {with(valid, R"("kind":"failed")", R"("kind":"done")"), wrong_type("outcomes[0].kind")},
      {with(valid, R"("kind":"failed")", R"("kind":"Failed")"), wrong_type("outcomes[0].kind")},
      {with(valid, R"("kind":"failed","at":5)", R"("kind":"failed","at":-1)"),
       wrong_type("outcomes[0].at")},
      {with(valid, R"("line":"l")", R"("line":["l"])"), wrong_type("outcomes[0].line")},
      {with(valid, R"("line_is_error":true)", R"("line_is_error":0)"),
       wrong_type("outcomes[0].line_is_error")},
      {with(valid, R"("shown":false)", R"("shown":"false")"), wrong_type("outcomes[0].shown")},
      {with(valid, R"("failures":1)", R"("failures":4294967296)"),
       wrong_type("outcomes[0].failures")},
      {with(valid, R"("interrupted":0)", R"("interrupted":-1)"),
       wrong_type("outcomes[0].interrupted")},
      {with(valid, R"("interrupted":0)", R"("interrupted":1e0)"),
       wrong_type("outcomes[0].interrupted")},
  };
  // Must hold first: if the unchanged text were refused, the cases below could fail to parse for a
  // reason of its own.
  ASSERT_TRUE(parse_update_record(valid)) << valid;
  for (const Case& c : cases) {
    const auto parsed = parse_update_record(c.text);
    // Some texts are tens of thousands of bytes long, so just their start is shown when a check
    // fails.
    ASSERT_FALSE(parsed) << c.text.substr(0, 300);
    EXPECT_EQ(parsed.error().message(), c.message) << c.text.substr(0, 300);
  }
}

// A failed fetch and eight outcomes: the failure and the first outcome's line
// `length` bytes of one letter, the second's "a" and `accents` times U+00E9.
void add_long_lines(UpdateRecord& r, std::size_t length, int accents) {
  r.fetch = FeedFetch{1, false, "", std::string(length, 'f')};
  // Eight outcomes are as many as a record keeps, so none is dropped for their number and only the
  // length of the texts is at stake.
  for (int n = 0; n < 8; ++n) {
    r.outcomes.push_back(outcome_of(n, OutcomeKind::failed));
    r.outcomes.back().line = std::string(n == 0 ? length : 10, 'l');
  }
  // The single letter shifts the two-byte characters to odd offsets. A cut at byte 20,000 then
  // falls inside the character that takes bytes 19,999 and 20,000. That character has to go
  // entirely, which leaves 1 + 2 x 9,999 = 19,999 bytes, the line expected for 9,999 accents.
  r.outcomes[1].line = "a";
  for (int k = 0; k < accents; ++k) r.outcomes[1].line += "\xc3\xa9";
}

// Outcomes `first` to 7 with 20,000-byte URLs, with their lines or without.
void add_long_keys(UpdateRecord& r, int first, bool lines) {
  // Three such URLs take 60,000 bytes and fit under the limit of 65,536; four take 80,000 and do
  // not. That is why, of the outcomes 0 to 7, those from 5 on are expected to stay.
  for (int n = first; n < 8; ++n) {
    r.outcomes.push_back(outcome_of(n, OutcomeKind::refused));
    r.outcomes.back().key.url = std::string(20'000, 'u');
    // Lines are shortened before an outcome is dropped, so by the time outcomes have to go their
    // lines are already empty.
    if (!lines) r.outcomes.back().line.clear();
  }
}

TEST(UpdateRecord, SerializeWritesWhatTheParserReads) {
  UpdateRecord base;
  base.executable = "/e";
  base.feed_url = "u";
  struct Case {
    const char* name;
    std::function<void(UpdateRecord&)> make;    // changes `base` into the input
    // Starts from the unchanged base, not from the input, so a case has to state everything that
    // is to be left.
    std::function<void(UpdateRecord&)> expect;  // changes `base` into what is read back
  };
  // Exactly 65,536 bytes, the size limit itself: even alone it cannot fit once the rest of the
  // record is added. It ends in a two-byte character, so its length in bytes is not its length in
  // characters.
  const std::string body_64k = std::string(64 * 1024 - 2, 'x') + "\xc3\xa9";
  // One text of this size fits, two take 80,000 bytes and do not. The case that uses it thereby
  // shows which of the two is given up first.
  const std::string body_40k = std::string(40'000, 'x');
  // For cases whose input loses all it added, so that the plain base is read back.
  const auto nothing = [](UpdateRecord&) {};
  const Case cases[] = {
      {"body not UTF-8 is not kept",
       [](UpdateRecord& r) {
         r.fetch = FeedFetch{7, true, "ok\xff", ""};
       },
       [](UpdateRecord& r) {
         // The other texts are repaired, but a body that is not UTF-8 is dropped entirely. The
         // fetch must then count as failed, and its time is kept.
         r.fetch = FeedFetch{7, false, "", ""};
       }},
      {"texts not UTF-8 get U+FFFD",
       [](UpdateRecord& r) {
         r.executable = "/\xff\xfe";
         r.fetch = FeedFetch{1, false, "", "a\xc3"};
         r.outcomes.push_back(outcome_of(1, OutcomeKind::failed));
         r.outcomes[0].key.url = "\xed\xa0\x80";
         r.outcomes[0].line = "\x80";
       },
       [](UpdateRecord& r) {
         // One U+FFFD stands for each bad byte: two after the slash here, and three for the
         // surrogate's bytes in the URL below. A character cut short after its first byte, as in
         // the failure text, gives one.
         r.executable = "/\xef\xbf\xbd\xef\xbf\xbd";
         r.fetch = FeedFetch{1, false, "", "a\xef\xbf\xbd"};
         r.outcomes.push_back(outcome_of(1, OutcomeKind::failed));
         r.outcomes[0].key.url = "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd";
         r.outcomes[0].line = "\xef\xbf\xbd";
       }},
      {"handed not UTF-8 is left out", [](UpdateRecord& r) { r.handed = "{\xff}"; }, nothing},
      {"what does not belong together",
       [](UpdateRecord& r) {
         r.fetch = FeedFetch{-5, true, "b", "f"};
         r.outcomes.push_back(outcome_of(1, OutcomeKind::started));
         r.outcomes[0].at = -1;
       },
       [](UpdateRecord& r) {
         // The serializer puts right what the parser would refuse: a negative time becomes 0, and
         // a failure text beside a successful fetch is emptied.
         r.fetch = FeedFetch{0, true, "b", ""};
         r.outcomes.push_back(outcome_of(1, OutcomeKind::started));
         r.outcomes[0].at = 0;
       }},
      {"only the newest outcomes",
       [](UpdateRecord& r) {
         for (int n = 0; n < 11; ++n) r.outcomes.push_back(outcome_of(n, OutcomeKind::succeeded));
       },
       [](UpdateRecord& r) {
         // Of the outcomes 0 to 10 the last eight, 3 to 10, stay. The end of the list is the
         // newest.
         for (int n = 3; n < 11; ++n) r.outcomes.push_back(outcome_of(n, OutcomeKind::succeeded));
       }},
      {"a 40 KB body and the same handed: the body goes",
       [&](UpdateRecord& r) {
         r.fetch = FeedFetch{1, true, body_40k, ""};
         r.handed = body_40k;
       },
       [&](UpdateRecord& r) {
         // Without its body the fetch can no longer count as successful, so ok turns false; the
         // time of the attempt is still recorded.
         r.fetch = FeedFetch{1, false, "", ""};
         r.handed = body_40k;
       }},
      {"a 64 KiB body and the same handed: both go",
       [&](UpdateRecord& r) {
         r.fetch = FeedFetch{1, true, body_64k, ""};
         r.handed = body_64k;
       },
       [](UpdateRecord& r) {
         r.fetch = FeedFetch{1, false, "", ""};
       }},
      {"a handed text that escapes to more than the limit goes",
       [](UpdateRecord& r) { r.handed = std::string(12'000, '\x01'); }, nothing},
      {"long lines are cut, each to the same length",
       [](UpdateRecord& r) { add_long_lines(r, 40'000, 13'000); },
       // The longest, 40,000 bytes, halved once; the second outcome's line cut
       // before the character that byte 20,000 is part of.
       [](UpdateRecord& r) { add_long_lines(r, 20'000, 9'999); }},
      {"outcomes with long keys go, oldest first (the lines cut to nothing before)",
       [](UpdateRecord& r) { add_long_keys(r, 0, true); },
       [](UpdateRecord& r) { add_long_keys(r, 5, false); }},
      {"at last the pair is cut",
       [](UpdateRecord& r) {
         r.executable = std::string(50'000, 'e');
         r.feed_url = std::string(50'000, 'u');
         r.outcomes.push_back(outcome_of(1, OutcomeKind::succeeded));
       },
       [](UpdateRecord& r) {
         // Two texts of 50,000 bytes are halved to 25,000 each, and 50,000 bytes in all fit. The
         // outcome is gone by then, although it is short and would have found room after the cut.
         r.executable = std::string(25'000, 'e');
         r.feed_url = std::string(25'000, 'u');
       }},
  };
  for (const Case& c : cases) {
    UpdateRecord input = base;
    c.make(input);
    UpdateRecord expected = base;
    c.expect(expected);
    const std::string text = serialize_update_record(input);
    // Checked apart from the parsing below, so a text that came out too long is reported as that.
    EXPECT_LE(text.size(), RECORD_SIZE_LIMIT) << c.name;
    const auto parsed = parse_update_record(text);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, expected) << c.name;
  }
}

TEST(UpdateRecord, UpsertAddsNewestAndDropsOldest) {
  UpdateRecord record;
  EXPECT_EQ(record.find(key_of(0)), nullptr);
  // upsert returns a reference to the entry in the record, so a value assigned to it is stored, as
  // the find below shows.
  record.upsert(key_of(0)).failures = 3;
  ASSERT_NE(record.find(key_of(0)), nullptr);
  EXPECT_EQ(record.find(key_of(0))->failures, 3U);
  EXPECT_EQ(record.upsert(key_of(0)).failures, 3U);  // found, not added
  EXPECT_EQ(record.outcomes.size(), 1U);

  AnnouncementKey other_signature = key_of(0);
  // The signature is part of the key: the same version, URL and hash with another signature is
  // another announcement.
  other_signature.signature = "";
  EXPECT_EQ(record.find(other_signature), nullptr);

  // With key 0 already there, the eighth new key makes nine entries, one more than the limit, so
  // the last round pushes key 0 out.
  for (int n = 1; n <= static_cast<int>(RECORD_OUTCOME_LIMIT); ++n) {
    UpdateOutcome fresh;
    fresh.key = key_of(n);
    // A new entry has its key set and all else at its defaults, so it equals an outcome given
    // nothing but the key.
    EXPECT_EQ(record.upsert(key_of(n)), fresh) << n;
  }
  ASSERT_EQ(record.outcomes.size(), RECORD_OUTCOME_LIMIT);
  EXPECT_EQ(record.find(key_of(0)), nullptr);  // the oldest went
  EXPECT_EQ(record.outcomes.front().key, key_of(1));
  EXPECT_EQ(record.outcomes.back().key, key_of(static_cast<int>(RECORD_OUTCOME_LIMIT)));
}

TEST(UpdateRecordFileNames, StableAndDistinct) {
  const std::string exe = "/opt/app/brenquil";
  const std::string feed = "https://example.com/feed.json";
  // Fixed names, not just distinct ones. If the derivation changed, a later build would look for
  // its record and its lock under other names: the earlier record would not be found, and the two
  // builds would no longer exclude each other.
  EXPECT_EQ(self_update::record_file_name(exe, feed), "record-dae3c71dd2c2526b.json");
  // The lock's name depends on the executable alone, so two feeds for one executable have two
  // records but share one lock.
  EXPECT_EQ(self_update::lock_file_name(exe), "lock-0eb9c7b2668bc3a8");

  // The pairs ab, c and a, bc join to the same text, so the name must also depend on where the
  // first part ends. Two empty parts still have to give a well-formed name.
  const std::vector<std::string> names = {self_update::record_file_name(exe, feed),
                                          self_update::record_file_name(exe, feed + "x"),
                                          self_update::record_file_name(exe + "x", feed),
                                          self_update::record_file_name("ab", "c"),
                                          self_update::record_file_name("a", "bc"),
                                          self_update::record_file_name("", "")};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(self_update::is_record_file_name(names[i])) << names[i];
    // Comparing each name with the ones before it covers every pair once.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]) << i << " and " << j;
  }
  EXPECT_NE(self_update::lock_file_name(exe), self_update::lock_file_name(exe + "x"));
}

// The whole name has to match: the prefix record-, exactly 16 lowercase hexadecimal digits and the
// ending .json. 15 or 17 digits, capital letters, the letter g, a path in front or a slash among
// the digits are all refused, as is a name with .tmp after the ending.
TEST(UpdateRecordFileNames, RecognisesOnlyRecordNames) {
  const struct {
    const char* name;
    bool is_record;
  } cases[] = {
      {"record-0123456789abcdef.json", true},
      {"record-dae3c71dd2c2526b.json", true},
      {"record-0123456789ABCDEF.json", false},
      {"record-0123456789abcde.json", false},
      {"record-0123456789abcdef0.json", false},
      {"record-0123456789abcdeg.json", false},
      {"record-0123456789abcdef.jso", false},
      {"record-0123456789abcdef.json.tmp", false},
      {"Record-0123456789abcdef.json", false},
      {"lock-0123456789abcdef", false},
      {"../record-0123456789abcdef.json", false},
      {"record-01234567/9abcdef.json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(self_update::is_record_file_name(c.name), c.is_record) << c.name;
  }
}

}  // namespace
