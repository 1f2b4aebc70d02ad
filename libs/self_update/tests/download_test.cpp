/*
 * Runs the update download and the small feed fetch against a local test server, and in one case
 * against a hand-written client, and checks the exact messages, error causes and log lines that
 * come back. In the fixture's tests a request path tells the server what to answer, while
 * announce() builds the matching digest and signature for that path. A test then spoils one thing,
 * such as the digest text, the signature or the URL, so that the failure it sees can come from
 * that alone. BUILD is shared by the server and the expected digests, so both sides must go on
 * using the same prefix and pattern bytes. The last tests check the server's own pacing, which the
 * timing and shutdown cases depend on.
 */
#include "download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "self_update/build_version.hpp"
#include "self_update/http_client.hpp"
#include "self_update/line_sink.hpp"
#include "self_update/testing/executable_header.hpp"
#include "self_update/testing/fakes.hpp"
#include "self_update/testing/signing_key.hpp"
#include "self_update/testing/test_server.hpp"

namespace self_update {
namespace {

using namespace test_support;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Expected when the announcement has no signature at all. A signature that is present but wrong,
// even an empty one, gives FAILED_MESSAGE with a cause instead. Both texts are compared whole, so
// a change of wording in the downloader must be repeated here.
const std::string CRITICAL_MESSAGE =
    "[OTA SECURITY] CRITICAL: Update v0.2.0 rejected \u2014 Ed25519 signature absent. All OTA "
    "binaries MUST carry a server-signed Ed25519 signature. Unsigned binary discarded.";
const std::string FAILED_MESSAGE =
    "[OTA SECURITY] Ed25519 signature verification FAILED \u2014 binary rejected and discarded. "
    "Possible supply-chain tampering detected.";

// A build-version marker as a build of `version` carries it.
std::string marker(std::string_view version) {
  // The NUL is added as a char because a literal "\0" would be read as an empty C string and add
  // nothing. Without it the text is no marker, as a case further down shows.
  return std::string(self_update::BUILD_VERSION_MARKER_PREFIX) + std::string(version) + '\0';
}
// The start of the build every announcement below offers: a header for this
// platform, then its marker.
const std::string BUILD = self_update::test_support::native_build("0.2.0");

// Changes ASCII letters only, so the digits of a hex digest stay as they are: "9af0" becomes
// "9AF0". The result names the same digest but is a different text to sign.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Serves "/<n>" as a build of 0.2.0, BUILD followed by n pattern bytes,
// with a Content-Length, "/chunked/<n>" without one, and a few fixed answers.
TestResponse update_server(const TestRequest& request) {
  // Fixed answers are matched first and the last branch reads the rest of the path as a number. A
  // new named path needs its own branch above it, since std::stoull throws on text that does not
  // start with a number.
  TestResponse response;
  const std::string& target = request.target;
  if (target == "/missing") {
    response.status = 404;
    response.reason = "Not Found";
  } else if (target == "/odd-status") {
    response.status = 599;
    response.reason = "Network Connect Timeout";
  } else if (target == "/declared-too-large") {
    // Claims one byte too many and then sends nothing: only a refusal
    // before reading the body ends this request.
    response.declared_length = UPDATE_SIZE_LIMIT + 1;
    response.stall = TestResponse::Stall::after_body;
  } else if (target == "/truncated") {
    // Ten bytes of a declared thousand, after which the answer ends, so the client sees a broken
    // transfer. "/stall-body" sends the same ten bytes but then holds the connection, so that only
    // a timeout or a cancel ends it.
    response.body = "0123456789";
    response.declared_length = 1000;
  } else if (target == "/stall-head") {
    response.stall = TestResponse::Stall::before_head;
  } else if (target == "/stall-body") {
    response.body = "0123456789";
    response.declared_length = 1000;
    response.stall = TestResponse::Stall::after_body;
  } else if (target == "/gzip") {
    // Exactly the build "/16" serves, but declared encoded.
    response.headers = {{"Content-Encoding", "gzip"}};
    response.body = BUILD;
    // With these 16 bytes the body fits the digest announced for "/16", which leaves the declared
    // encoding as the only ground for refusal.
    response.generated_bytes = 16;
  } else if (target.starts_with("/identity/")) {
    // The capital letter is deliberate input: the encoding name has to be recognised whatever its
    // case.
    response.headers = {{"Content-Encoding", "Identity"}};
    response.body = BUILD;
    // 10 is the length of "/identity/", so "/identity/4096" yields 4096. The chunked branch skips
    // the 9 characters of "/chunked/" in the same way; a renamed path needs a new offset.
    response.generated_bytes = std::stoull(target.substr(10));
  } else if (target.starts_with("/chunked/")) {
    response.chunked = true;
    response.body = BUILD;
    response.generated_bytes = std::stoull(target.substr(9));
  } else {
    response.body = BUILD;
    response.generated_bytes = std::stoull(target.substr(1));
  }
  return response;
}

// Each test gets a server and a sink of its own, while the signing key is static and shared by all
// tests of the fixture. Tests that loop over cases and count log lines use a local sink, because
// lines left by an earlier case would spoil the count.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() : server_(update_server) {}

  std::shared_ptr<HttpClient> client(
      std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    // A failure here is recorded with EXPECT, as ASSERT cannot be used in a function that returns
    // a value. The caller then gets a null pointer and has to stop with ASSERT_TRUE before using
    // it.
    self_update::HttpClientOptions options;
    options.timeout = timeout;
    auto made = self_update::make_http_client(options);
    EXPECT_TRUE(made) << made.error().chain();
    return made ? *made : nullptr;
  }

  // An announcement of `path` with a correct digest of the marker and `size`
  // pattern bytes, signed over exactly that digest text.
  UpdateMetadata announce(const std::string& path, std::uint64_t size) const {
    // Nothing ties the size to the path, so the caller must give the same count in both, as in
    // announce("/1000", 1000); otherwise the digest does not fit the body served. A test that
    // changes sha256 afterwards must also sign the new text if it wants a valid signature.
    UpdateMetadata meta;
    meta.version_available = "0.2.0";
    meta.download_url = server_.url(path);
    meta.sha256 = pattern_sha256_hex(size, BUILD);
    meta.signature_hex = key_.sign_hex(meta.sha256);
    return meta;
  }

  static SigningKey key_;
  TestServer server_;
  RecordingSink sink_;
};
SigningKey DownloadTest::key_;

TEST_F(DownloadTest, AcceptsMatchingDigestAndSignature) {
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t size;
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::string (*digest_text)(std::string);  // how the announcement writes the digest
  };
  // The cases vary two things: how the digest is written and how the body is framed. Case and
  // surrounding blanks must not matter to the digest comparison, and "/0" shows that a build with
  // nothing after its marker is still complete.
  const Case cases[] = {
      {"lower-case digest", "/100000", 100'000, [](std::string d) { return d; }},
      {"upper-case digest", "/100000", 100'000, [](std::string d) { return upper(d); }},
      {"digest with trailing line feed", "/4096", 4096, [](std::string d) { return d + "\n"; }},
      {"digest among Unicode blanks", "/4096", 4096,
       [](std::string d) { return "\xE2\x80\x83 " + d + "\t\xE3\x80\x80"; }},
      {"header and marker alone", "/0", 0, [](std::string d) { return d; }},
      {"body without declared length", "/chunked/300001", 300'001, [](std::string d) { return d; }},
      {"body without declared length over commit steps", "/chunked/5000001", 5'000'001,
       [](std::string d) { return d; }},
      {"body declared in the identity encoding", "/identity/4096", 4096,
       [](std::string d) { return d; }},
  };
  auto http = client();
  ASSERT_TRUE(http);
  for (const Case& c : cases) {
    RecordingSink sink;
    UpdateMetadata meta = announce(c.path, c.size);
    meta.sha256 = c.digest_text(meta.sha256);
    // The signature made by announce() covers the plain digest, so it no longer fits once the text
    // has gained a line feed or changed case. The digest comparison forgives such differences; the
    // signature check does not.
    meta.signature_hex = key_.sign_hex(meta.sha256);  // over the text as announced

    auto bytes = download_and_verify(*http, meta, key_.public_hex(), sink);
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().chain();
    // The server sends BUILD ahead of the counted bytes, so for "/4096" the expected size is
    // BUILD.size() + 4096.
    EXPECT_EQ(bytes->size(), BUILD.size() + c.size) << c.name;
    EXPECT_EQ(digest::sha256_hex(*bytes), pattern_sha256_hex(c.size, BUILD)) << c.name;
    // An accepted build logs exactly these two lines in this order. The failure tests rely on it:
    // a single line there means that the integrity message was not printed.
    EXPECT_THAT(sink.out_lines(),
                ElementsAre("[OTA UPDATER] Securely downloading update binary v0.2.0 from " +
                                meta.download_url,
                            "[OTA UPDATER] SHA-256 integrity verified successfully for v0.2.0 (" +
                                std::to_string(BUILD.size() + c.size) + " bytes)"))
        << c.name;
    EXPECT_THAT(sink.err_lines(), IsEmpty()) << c.name;
  }
}

TEST_F(DownloadTest, TransportFailuresHaveTheirMessagesAndKeepTheCause) {
  std::string closed_url;
  {
    // The inner block destroys this server at once, which leaves a well-formed URL where nothing
    // listens any more. Using it later gives a connection failure rather than an HTTP answer.
    TestServer gone(update_server);
    closed_url = gone.url("/16");
  }
  struct Case {
    std::string url;
    const char* message;
    bool has_cause;
  };
  // Refusals that the downloader decides from the status or the headers carry no cause. Failures
  // reported by the client, whether while sending or while reading the body, keep the client's
  // error as the cause.
  const Case cases[] = {
      {server_.url("/missing"), "Update server returned HTTP error: 404 Not Found", false},
      {server_.url("/odd-status"), "Update server returned HTTP error: 599 <unknown status code>",
       false},
      {server_.url("/declared-too-large"), "Update payload exceeds maximum allowed limit (150 MB)",
       false},
      {server_.url("/gzip"),
       "Update server sent the build with Content-Encoding 'gzip', which was not asked for; "
       "update refused",
       false},
      {server_.url("/truncated"), "Error reading response chunk", true},
      {closed_url, "Failed to send update download request", true},
      {"https://", "Failed to send update download request", true},
      {"ftp://127.0.0.1/update.bin", "Failed to send update download request", true},
  };
  auto http = client();
  ASSERT_TRUE(http);
  for (const Case& c : cases) {
    RecordingSink sink;
    UpdateMetadata meta = announce("/16", 16);
    // Changing the URL leaves the signature valid, since it covers only the digest text. No case
    // can therefore fail for a bad announcement instead of the transport reason it is meant to
    // show.
    meta.download_url = c.url;
    auto bytes = download_and_verify(*http, meta, key_.public_hex(), sink);
    ASSERT_FALSE(bytes) << c.url;
    EXPECT_EQ(bytes.error().message(), c.message) << c.url;
    EXPECT_EQ(bytes.error().cause() != nullptr, c.has_cause)
        << c.url << ": " << bytes.error().chain();
    EXPECT_THAT(
        sink.out_lines(),
        ElementsAre("[OTA UPDATER] Securely downloading update binary v0.2.0 from " + c.url))
        << c.url;
    EXPECT_THAT(sink.err_lines(), IsEmpty()) << c.url;
  }
}

TEST_F(DownloadTest, TimeoutBeforeTheHeadOrInTheBody) {
  auto http = client(std::chrono::milliseconds(300));
  ASSERT_TRUE(http);
  // The same 300 ms timeout gives two messages: before the head arrives it counts as a failed
  // request, and after it as a failed read. The cause says in both cases that it was a timeout.
  const std::pair<const char*, const char*> cases[] = {
      {"/stall-head", "Failed to send update download request"},
      {"/stall-body", "Error reading response chunk"},
  };
  for (const auto& [path, message] : cases) {
    UpdateMetadata meta = announce(path, 16);
    auto bytes = download_and_verify(*http, meta, key_.public_hex(), sink_);
    ASSERT_FALSE(bytes) << path;
    EXPECT_EQ(bytes.error().message(), message) << path;
    ASSERT_NE(bytes.error().cause(), nullptr) << path;
    EXPECT_THAT(bytes.error().cause()->message(), StartsWith("Timeout was reached")) << path;
  }
}

TEST_F(DownloadTest, CancelEndsAStalledDownload) {
  auto http = client();
  ASSERT_TRUE(http);
  const UpdateMetadata meta = announce("/stall-body", 16);
  self_update::Result<self_update::DownloadBuffer> result;
  std::thread download(
      [&] { result = download_and_verify(*http, meta, key_.public_hex(), sink_); });
  // Returns once the server is holding one request in its stall. Without this wait, cancel() could
  // run before the other thread has even started its request.
  server_.wait_for_stalls(1);
  http->cancel();
  // The join has to come before result is read, because the download thread writes it and the test
  // would otherwise race with that write.
  download.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Error reading response chunk");
}

TEST_F(DownloadTest, DigestMismatchShowsTheAnnouncedTextAndTheComputedDigest) {
  const std::string actual = pattern_sha256_hex(1000, BUILD);
  const std::string other = pattern_sha256_hex(999, BUILD);
  // The first entry is a proper digest of a body one byte shorter; the others have the wrong
  // length. The fourth has 64 characters, but only 63 are left once its blank is trimmed, so a
  // length check made before trimming would let it through.
  const std::string cases[] = {
      other,
      actual.substr(1),            // one digit short
      actual + "0",                // one digit too many
      " " + actual.substr(0, 63),  // trimmed, still short
      "",
  };
  auto http = client();
  ASSERT_TRUE(http);
  for (const std::string& announced : cases) {
    RecordingSink sink;
    UpdateMetadata meta = announce("/1000", 1000);
    meta.sha256 = announced;
    // Each wrong text is properly signed, which leaves the digest comparison as the only check
    // that can refuse it. The message must quote the announced text as it came, blanks included,
    // and not a trimmed form.
    meta.signature_hex = key_.sign_hex(announced);
    auto bytes = download_and_verify(*http, meta, key_.public_hex(), sink);
    ASSERT_FALSE(bytes) << announced;
    EXPECT_EQ(bytes.error().message(), "Cryptographic integrity mismatch! Expected SHA-256: " +
                                           announced + ", Computed: " + actual)
        << announced;
    EXPECT_EQ(sink.out_lines().size(), 1u) << announced;
  }
}

TEST_F(DownloadTest, SignatureMustBePresentAndValidOverTheDigestTextAsAnnounced) {
  auto http = client();
  ASSERT_TRUE(http);
  SigningKey stranger;

  // No signature at all.
  UpdateMetadata unsigned_meta = announce("/64", 64);
  // Resetting the optional means that no signature was announced. That differs from the empty
  // string in the first case below, which is a signature of the wrong length.
  unsigned_meta.signature_hex.reset();
  auto bytes = download_and_verify(*http, unsigned_meta, key_.public_hex(), sink_);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), CRITICAL_MESSAGE);

  struct Case {
    const char* name;
    std::string sha256;
    std::string signature_hex;
    const char* cause_prefix;
  };
  const std::string digest_text = pattern_sha256_hex(64, BUILD);
  // The digest is right in every case, so the signature alone decides. In the third, the announced
  // text ends in a line feed that the signed text lacks: the digest matches after trimming, yet
  // the signature must fail because it is checked over the untrimmed text. The last has 128
  // characters, the right length for 64 bytes in hex, so only its digits are at fault.
  const Case cases[] = {
      {"empty signature", digest_text, "", "Invalid Ed25519 signature length (must be 64 bytes)"},
      {"signed by another key", digest_text, stranger.sign_hex(digest_text),
       "Ed25519 cryptographic signature mismatch"},
      {"signed over the trimmed text", digest_text + "\n", key_.sign_hex(digest_text),
       "Ed25519 cryptographic signature mismatch"},
      {"signed over the upper-case text", digest_text, key_.sign_hex(upper(digest_text)),
       "Ed25519 cryptographic signature mismatch"},
      {"not hexadecimal", digest_text, std::string(128, 'x'), "Invalid signature hex"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    UpdateMetadata meta = announce("/64", 64);
    meta.sha256 = c.sha256;
    meta.signature_hex = c.signature_hex;
    bytes = download_and_verify(*http, meta, key_.public_hex(), sink);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error().message(), FAILED_MESSAGE) << c.name;
    ASSERT_NE(bytes.error().cause(), nullptr) << c.name;
    // Only the start of the cause is compared, so the lower layer may add detail after it.
    EXPECT_THAT(bytes.error().cause()->message(), StartsWith(c.cause_prefix)) << c.name;
    EXPECT_EQ(sink.out_lines().size(), 1u) << c.name << ": no success line";
  }
}

TEST_F(DownloadTest, BodyOfExactlyTheLimitIsAcceptedAndOneByteMoreIsCutOff) {
  auto http = client();
  ASSERT_TRUE(http);
  {
    // The server puts BUILD before the generated bytes, so its size is subtracted to make the
    // whole body exactly the limit. The enclosing block also frees this large buffer before the
    // second download begins.
    const std::uint64_t generated = UPDATE_SIZE_LIMIT - BUILD.size();
    const UpdateMetadata meta = announce("/" + std::to_string(generated), generated);
    auto bytes = download_and_verify(*http, meta, key_.public_hex(), sink_);
    ASSERT_TRUE(bytes) << bytes.error().chain();
    EXPECT_EQ(bytes->size(), UPDATE_SIZE_LIMIT);
  }
  // Without a declared length the limit is enforced on the piece that crosses it.
  UpdateMetadata meta;
  meta.version_available = "0.2.0";
  // BUILD is not counted in the path, so this body passes the limit by one byte plus the length of
  // BUILD.
  meta.download_url = server_.url("/chunked/" + std::to_string(UPDATE_SIZE_LIMIT + 1));
  // No real digest or signature is needed: the transfer is cut off before either is checked, which
  // is why the message is about size and not about a missing signature.
  meta.sha256 = std::string(64, '0');
  auto bytes = download_and_verify(*http, meta, key_.public_hex(), sink_);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(),
            "Update binary download exceeded 150 MB safety threshold. Download aborted.");
}

// A client that breaks its contract by delivering a second head, after part
// of a large body: the download fails, and the buffer that the hashing
// thread reads is never replaced under it (AddressSanitizer would see that).
TEST(Download, ASecondResponseHeadFailsTheDownload) {
  class TwoHeads final : public HttpClient {
   public:
    self_update::Status get(std::string_view, self_update::ResponseHandler& handler,
                            const self_update::RequestOptions&) override {
      // Declared outside the loop because the span only points into it and both rounds send the
      // same bytes.
      const std::string piece(1 << 20, 'x');
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                                piece.size());
      for (int round = 0; round < 2; ++round) {
        // The head declares 64 MiB and each round sends 1 MiB, so the second head arrives while
        // the body is far from complete. A refusal by the handler is passed back as the result of
        // get().
        if (auto s = handler.on_head({200, 64 << 20}); !s) return s;
        if (auto s = handler.on_body(bytes); !s) return s;
      }
      return {};
    }
    void cancel() override {}
  };
  TwoHeads client;
  RecordingSink sink;
  UpdateMetadata meta;
  meta.version_available = "0.2.0";
  meta.download_url = "https://updates.example/b";
  meta.sha256 = std::string(64, '0');
  const auto bytes = download_and_verify(client, meta, "", sink);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "Error reading response chunk");
}

// The signature covers the digest only; the build's own marker must name the
// announced version, so an older signed build cannot pass for a newer one.
TEST_F(DownloadTest, BuildMustDeclareExactlyTheAnnouncedVersion) {
  const std::string prefix(self_update::BUILD_VERSION_MARKER_PREFIX);
  constexpr std::uint64_t LARGE = 9 * 1024 * 1024;  // hashed on a thread of its own
  // Only the accepted cases need this header. The refused bodies are no valid executables, yet
  // they are expected to fail on their version, so the version check has to come before the
  // platform check.
  const std::string header = self_update::test_support::native_header();  // where one is accepted
  struct Case {
    const char* name;
    std::string body;
    std::uint64_t generated_bytes;  // pattern bytes after the body
    std::optional<std::string> refusal;
  };
  const std::string older =
      "[OTA SECURITY] Downloaded build declares version 0.1.0 but the announcement says 0.2.0; "
      "update refused";
  const std::string none = "[OTA SECURITY] Downloaded build declares no version; update refused";
  // The announced version must be matched, not merely reached, so 0.3 is refused as well as 0.1.0.
  // Versions are compared by meaning: "v0.2" equals 0.2.0. Two markers are refused even when they
  // agree, but a prefix followed at once by NUL does not count as one, so the marker after it is
  // the only one. In the case without a NUL no pattern bytes follow, and the version simply runs
  // to the end of the body.
  const Case cases[] = {
      {"no marker", "0123456789", 0, none},
      {"an older build", "ELF" + marker("0.1.0") + "code", 0, older},
      {"an older large build", marker("0.1.0"), LARGE, older},
      {"a newer build", marker("0.3"), 0,
       "[OTA SECURITY] Downloaded build declares version 0.3 but the announcement says 0.2.0; "
       "update refused"},
      {"the same version written otherwise", header + "x" + marker("v0.2") + "y", 0, std::nullopt},
      {"the same version in a large build", header + marker("0.2.0"), LARGE, std::nullopt},
      {"two markers", marker("0.2.0") + marker("0.2.0"), 0,
       "[OTA SECURITY] Downloaded build declares more than one version; update refused"},
      {"a prefix without a version is no marker", header + prefix + '\0' + marker("0.2.0"), 0,
       std::nullopt},
      {"a version without its NUL is no marker", prefix + "0.2.0", 0, none},
      {"a version of 65 bytes is no marker", prefix + std::string(65, '1') + '\0', 0, none},
  };
  TestServer server([&cases](const TestRequest& request) {
    // The path is the index of the case, so "/3" serves cases[3]. The table is captured by
    // reference, which holds because it is declared before the server and so outlives it.
    const Case& c = cases[std::stoul(request.target.substr(1))];
    TestResponse response;
    response.body = c.body;
    response.generated_bytes = c.generated_bytes;
    return response;
  });
  auto http = client();
  ASSERT_TRUE(http);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    RecordingSink sink;
    UpdateMetadata meta;
    meta.version_available = "0.2.0";
    meta.download_url = server.url("/" + std::to_string(i));
    // Refused builds also get a correct digest and a valid signature over it, so nothing but the
    // marker can be the reason for the refusal.
    meta.sha256 = pattern_sha256_hex(c.generated_bytes, c.body);
    meta.signature_hex = key_.sign_hex(meta.sha256);
    auto bytes = download_and_verify(*http, meta, key_.public_hex(), sink);
    if (!c.refusal) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().chain();
      EXPECT_EQ(sink.out_lines().size(), 2u) << c.name;
      continue;
    }
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error().message(), *c.refusal) << c.name;
    EXPECT_EQ(sink.out_lines().size(), 1u) << c.name << ": no success line";
  }
}

TEST(FetchBounded, KeepsSmallBodiesAndRefusesLargerOnes) {
  TestServer server([](const TestRequest& request) {
    TestResponse response;
    if (request.target == "/feed") {
      response.body = R"({"version_available":"0.2.0"})";
    } else if (request.target == "/big-chunked") {
      response.chunked = true;
      // One byte over the cap of 64 * 1024 = 65,536. Chunked, the excess shows only as the body
      // arrives; "/big" declares its length instead, and both must end in the same message.
      response.generated_bytes = 65'537;
    } else if (request.target == "/big") {
      response.generated_bytes = 65'537;
    } else if (request.target == "/slow") {
      response.stall = TestResponse::Stall::before_head;
    } else {
      response.status = 404;
      response.reason = "Not Found";
    }
    return response;
  });
  auto made = self_update::make_http_client({});
  ASSERT_TRUE(made);
  // The first star takes the pointer out of the result and the second reaches the client. The
  // reference is good only while made is alive.
  HttpClient& http = **made;
  constexpr std::size_t CAP = 64 * 1024;
  constexpr std::chrono::milliseconds TIMEOUT(2000);

  auto feed = self_update::fetch_bounded(http, server.url("/feed"), TIMEOUT, CAP);
  ASSERT_TRUE(feed) << feed.error().chain();
  EXPECT_EQ(feed->status, 200);
  EXPECT_EQ(feed->body, R"({"version_available":"0.2.0"})");

  auto missing = self_update::fetch_bounded(http, server.url("/missing"), TIMEOUT, CAP);
  // Unlike the build download, a fetch that gets a 404 succeeds and hands the status to the
  // caller, who has to look at it before using the body.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  for (const char* path : {"/big", "/big-chunked"}) {
    auto big = self_update::fetch_bounded(http, server.url(path), TIMEOUT, CAP);
    ASSERT_FALSE(big) << path;
    EXPECT_EQ(big.error().message(), "Response body exceeds 65536 bytes") << path;
  }

  // The chain says why; only the outermost message is printed.
  auto slow =
      self_update::fetch_bounded(http, server.url("/slow"), std::chrono::milliseconds(200), CAP);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "Request failed");
  ASSERT_NE(slow.error().cause(), nullptr);
  EXPECT_EQ(slow.error().cause()->message(), "Timeout was reached") << slow.error().chain();
}

// Nothing asks for an encoding: a feed declared encoded is refused, unless
// the status already tells the caller the answer is no feed.
TEST(FetchBounded, RefusesAnEncodedFeed) {
  TestServer server([](const TestRequest& request) {
    TestResponse response;
    response.body = R"({"version_available":"0.2.0"})";
    if (request.target == "/gzip") {
      response.headers = {{"Content-Encoding", "gzip"}};
    } else if (request.target == "/identity") {
      // The leading blank and the capitals check that the value is trimmed and compared without
      // regard to case.
      response.headers = {{"Content-Encoding", " IDENTITY"}};
    } else if (request.target == "/gzip-missing") {
      response.headers = {{"Content-Encoding", "gzip"}};
      response.status = 404;
      response.reason = "Not Found";
    }
    return response;
  });
  auto made = self_update::make_http_client({});
  ASSERT_TRUE(made);
  constexpr std::size_t CAP = 64 * 1024;
  constexpr std::chrono::milliseconds TIMEOUT(2000);

  auto gzip = self_update::fetch_bounded(**made, server.url("/gzip"), TIMEOUT, CAP);
  ASSERT_FALSE(gzip);
  EXPECT_EQ(gzip.error().message(),
            "Update feed sent Content-Encoding 'gzip', which was not asked for");
  // The kind lets a caller tell an answer that was turned down from a request that got no answer
  // or broke off.
  EXPECT_EQ(gzip.error().kind(), self_update::ErrorKind::refused);

  // "/plain" matches no branch of the server and so has no Content-Encoding header; both paths
  // must give the body unchanged.
  for (const char* path : {"/identity", "/plain"}) {
    auto plain = self_update::fetch_bounded(**made, server.url(path), TIMEOUT, CAP);
    ASSERT_TRUE(plain) << path << ": " << plain.error().chain();
    EXPECT_EQ(plain->body, R"({"version_available":"0.2.0"})") << path;
  }

  auto missing = self_update::fetch_bounded(**made, server.url("/gzip-missing"), TIMEOUT, CAP);
  ASSERT_TRUE(missing) << missing.error().chain();
  EXPECT_EQ(missing->status, 404);
}

// A handler that keeps the body and says when the head has arrived.
class Receiver final : public self_update::ResponseHandler {
 public:
  self_update::Status on_head(const self_update::ResponseHead&) override {
    // A promise can be set only once and a second head would throw, so each request needs a
    // Receiver of its own.
    head_.set_value();
    return {};
  }
  self_update::Status on_body(std::span<const std::uint8_t> piece) override {
    body_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  }
  // May be called once per Receiver, since a second get_future() on the same promise throws.
  // Requests that do not need to wait for the head can leave it out.
  std::future<void> head_arrived() { return head_.get_future(); }
  const std::string& body() const { return body_; }

 private:
  std::promise<void> head_;
  std::string body_;
};

// The loopback server's slow answers: a body at its pace, in order and
// whole, chunked or not; a first byte held back; and a paced body cut short
// when the server ends.
TEST(TestServerPacing, PacesTheBodyDelaysTheFirstByteAndEndsWithTheServer) {
  constexpr std::uint64_t SIZE = 200'000;
  // Held in an optional so that the test can destroy the server with reset() while a transfer is
  // still running.
  std::optional<TestServer> server(std::in_place, [](const TestRequest& request) {
    TestResponse response;
    if (request.target == "/delayed") {
      response.body = "late";
      response.first_byte_delay = std::chrono::milliseconds(400);
      return response;
    }
    const bool endless = request.target == "/endless";
    response.body = "head-";
    response.chunked = request.target == "/chunked";
    // The endless body has 100,000,000 bytes at 10,000 a second, which would take 10,000 seconds,
    // so it cannot finish by itself during the test.
    response.generated_bytes = endless ? 100'000'000 : SIZE;
    response.bytes_per_second = endless ? 10'000 : 1'000'000;
    return response;
  });
  auto made = self_update::make_http_client({});
  ASSERT_TRUE(made);
  HttpClient& http = **made;

  for (const char* path : {"/plain", "/chunked"}) {
    const auto start = std::chrono::steady_clock::now();
    Receiver receiver;
    const self_update::Status st = http.get(server->url(path), receiver);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(st) << path << ": " << st.error().chain();
    EXPECT_EQ(digest::sha256_hex(receiver.body()), pattern_sha256_hex(SIZE, "head-")) << path;
    // 200,005 bytes at 1 MB/s: the last piece goes after 200 ms.
    EXPECT_GE(took, std::chrono::milliseconds(150)) << path;
  }

  // Held back longer than the client waits, then in time.
  self_update::RequestOptions impatient;
  // Well below the server's delay of 400 ms, so the client gives up before any head arrives and
  // the error kind is no_response. The later request uses the default options and has time to get
  // the answer.
  impatient.timeout = std::chrono::milliseconds(100);
  Receiver early;
  const self_update::Status timed_out = http.get(server->url("/delayed"), early, impatient);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), self_update::ErrorKind::no_response)
      << timed_out.error().chain();
  Receiver patient;
  const self_update::Status delayed = http.get(server->url("/delayed"), patient);
  ASSERT_TRUE(delayed) << delayed.error().chain();
  EXPECT_EQ(patient.body(), "late");

  // Hours of body at this pace: the server's end cuts it short.
  Receiver cut;
  std::future<void> head = cut.head_arrived();
  self_update::Status ended;
  std::thread transfer([&] { ended = http.get(server->url("/endless"), cut); });
  // The outcome is stored and asserted only after the join. An ASSERT that failed here would leave
  // the test with the thread still joinable, and its destructor would end the whole program. The
  // limit of ten seconds keeps a missing head from blocking the test.
  const bool arrived = head.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  server.reset();
  transfer.join();
  ASSERT_TRUE(arrived);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind(), self_update::ErrorKind::broken_response) << ended.error().chain();
  // Rules out the client's own timeout, so that the broken response is put down to the server's
  // end.
  EXPECT_NE(ended.error().message(), "Timeout was reached") << "the server did not end it";
}

}  // namespace
}  // namespace self_update
