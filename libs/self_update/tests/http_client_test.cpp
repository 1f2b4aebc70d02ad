/*
 * Drives the libcurl HTTP client against servers started inside the test process and checks both
 * sides of each exchange: what the response handler was given, and what the server was asked. A
 * test starts a TestServer with a function from request to response, makes a client, and passes a
 * URL and a handler to get(), which blocks until the transfer ends and returns a Status. An empty
 * head in the handler is the sign that nothing was handed on before a failure. The HTTPS tests
 * share one set of test certificates for the whole suite.
 */
#include "self_update/http_client.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "test_server.hpp"

namespace {

using self_update::HttpClient;
using self_update::HttpClientOptions;
using self_update::ResponseHead;
using self_update::Status;
using self_update::testing::make_test_pki;
using self_update::testing::pattern_sha256_hex;
using self_update::testing::TestPki;
using self_update::testing::TestRequest;
using self_update::testing::TestResponse;
using self_update::testing::TestServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the head and hashes the body.
class Collector final : public self_update::ResponseHandler {
 public:
  // The optional also records whether a head came at all, which the failure tests rely on. A
  // second call would mean that the head of a redirect had leaked through.
  Status on_head(const ResponseHead& head) override {
    EXPECT_FALSE(head_.has_value()) << "a second head";
    head_ = head;
    return {};
  }
  Status on_body(std::span<const std::uint8_t> piece) override {
    EXPECT_FALSE(piece.empty());
    // Only the text is capped; size and digest cover the whole body. With 4000 bytes held and a
    // piece of 500, min(500, 4096 - 4000) appends 96. The inner min keeps the unsigned subtraction
    // from wrapping.
    text_.append(
        reinterpret_cast<const char*>(piece.data()),
        std::min<std::size_t>(piece.size(), 4096 - std::min<std::size_t>(text_.size(), 4096)));
    size_ += piece.size();
    hasher_.update(piece);
    return {};
  }

  const std::optional<ResponseHead>& head() const { return head_; }
  const std::string& text() const { return text_; }  // first 4 KiB of the body
  std::uint64_t size() const { return size_; }
  // Not const, because it finishes the hash: call it once, after the transfer has ended.
  std::string digest() { return digest::to_hex(hasher_.finish()); }

 private:
  std::optional<ResponseHead> head_;
  std::string text_;
  std::uint64_t size_ = 0;
  digest::Sha256 hasher_;
};

TestResponse body_response(std::string body) {
  TestResponse response;
  response.body = std::move(body);
  return response;
}

// ASSERT macros need a function returning void, so a failure is recorded with ADD_FAILURE and null
// is returned. Callers must check the pointer before they use it.
std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
  auto client = self_update::make_http_client(options);
  if (!client) {
    ADD_FAILURE() << client.error().chain();
    return nullptr;
  }
  return *client;
}

TEST(CurlLoading, LibcurlIsLoadedOnlyWhenAClientIsMade) {
  // In a fresh process: nothing links libcurl, so it is absent until asked for.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // RTLD_NOLOAD turns dlopen into a question: it returns a handle only if the library is already
  // in the process. The threadsafe style runs the test program anew for the child, so a libcurl
  // loaded by an earlier test does not count. Exit code 0 needs all three: absent before, client
  // made, present after.
  EXPECT_EXIT(
      {
        const bool before = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr;
        const bool made = self_update::make_http_client({}).has_value();
        const bool after = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr;
        std::exit(!before && made && after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  // The last two codes have no standard phrase although their classes exist, so the text must not
  // fall back to the phrase of the class.
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {302, "302 Found"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(self_update::http_status_text(status), text);
}

TEST(CurlHttpClient, DeliversHeadAndBodyAsSent) {
  TestServer server([](const TestRequest& request) {
    TestResponse response;
    if (request.target == "/gz") {
      // Content coding is not undone: the bytes arrive as sent.
      response.headers = {{"Content-Encoding", "gzip"}};
      // These bytes are not valid gzip, so a client that tried to decode them would fail instead
      // of delivering them.
      response.body = "not really gzip";
    } else if (request.target == "/chunked") {
      response.chunked = true;
      response.body = "head-";
      // The generated bytes follow the body text: 5 for "head-" plus 300,000 gives the 300,005
      // expected below. A chunked response declares no length, hence the empty content_length.
      response.generated_bytes = 300'000;
    } else {
      response.status = 203;
      // The reason phrase is not the standard one for 203, so the client must take the status from
      // the number alone.
      response.reason = "Whatever";
      response.generated_bytes = 1'000'003;
    }
    return response;
  });
  auto client = make_client();
  ASSERT_TRUE(client);

  Collector plain;
  ASSERT_TRUE(client->get(server.url("/plain"), plain));
  ASSERT_TRUE(plain.head());
  EXPECT_EQ(plain.head()->status, 203);
  EXPECT_EQ(plain.head()->content_length, 1'000'003u);
  EXPECT_EQ(plain.size(), 1'000'003u);
  // The digest covers the complete body, so lost, repeated or reordered pieces show up even when
  // the size is right.
  EXPECT_EQ(plain.digest(), pattern_sha256_hex(1'000'003));

  Collector gz;
  ASSERT_TRUE(client->get(server.url("/gz"), gz));
  EXPECT_EQ(gz.text(), "not really gzip");

  Collector chunked;
  ASSERT_TRUE(client->get(server.url("/chunked"), chunked));
  ASSERT_TRUE(chunked.head());
  EXPECT_EQ(chunked.head()->content_length, std::nullopt);
  EXPECT_EQ(chunked.size(), 300'005u);
  EXPECT_THAT(chunked.text(), StartsWith("head-"));

  // A plain GET: no content negotiation and no identification of our own.
  for (const TestRequest& request : server.requests()) {
    EXPECT_EQ(request.method, "GET") << request.target;
    EXPECT_EQ(request.header("Accept-Encoding"), std::nullopt) << request.target;
    EXPECT_EQ(request.header("User-Agent"), std::nullopt) << request.target;
  }
}

// Serves "/hop/<n>": a redirect to "/hop/<n-1>", and "/hop/0": "arrived".
TestResponse redirect_chain(const TestRequest& request) {
  TestResponse response;
  // Skips the five characters of "/hop/", so "/hop/10" gives 10. The rest must be a number, or
  // stoi throws.
  const int n = std::stoi(request.target.substr(5));
  if (n == 0) {
    response.body = "arrived";
  } else {
    response.status = 302;
    response.reason = "Found";
    response.headers = {{"Location", "/hop/" + std::to_string(n - 1)}};
    // The redirect has a body of its own. If a client handed it on, the collected text would no
    // longer be exactly "arrived".
    response.body = "moved";
  }
  return response;
}

// The limit counts redirects, not requests: from /hop/10 the tenth redirect leads to /hop/0 and
// succeeds, while from /hop/11 the eleventh one is refused.
TEST(CurlHttpClient, FollowsAtMostTenRedirectsInARow) {
  TestServer server(redirect_chain);
  auto client = make_client();
  ASSERT_TRUE(client);

  Collector ten;
  ASSERT_TRUE(client->get(server.url("/hop/10"), ten));
  ASSERT_TRUE(ten.head());
  EXPECT_EQ(ten.head()->status, 200);
  EXPECT_EQ(ten.text(), "arrived");

  Collector eleven;
  Status st = client->get(server.url("/hop/11"), eleven);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Maximum (10) redirects followed");
  EXPECT_FALSE(eleven.head()) << "no head of a redirect is handed on";
  // The first get asks for hops 10 down to 0, which is 11 requests. The second asks for 11 down to
  // 1, also 11, and stops at the answer to /hop/1 without asking for /hop/0.
  EXPECT_EQ(server.requests().size(), 11u + 11u);
}

// The certificates are made once per suite and held in a static pointer, which is valid only
// between SetUpTestSuite and TearDownTestSuite. Servers and clients of one test must use the same
// set to be able to trust each other.
class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(make_test_pki()); }
  static void TearDownTestSuite() { pki_.reset(); }

  // Takes the options by value, so adding the test CA does not change the caller's copy.
  static std::shared_ptr<HttpClient> trusting_client(HttpClientOptions options = {}) {
    options.ca_pem_override = pki_->ca_pem;
    return make_client(options);
  }

  static std::unique_ptr<TestPki> pki_;
};
std::unique_ptr<TestPki> HttpsTest::pki_;

TEST_F(HttpsTest, VerifiesTheServerCertificate) {
  TestServer good([](const TestRequest&) { return body_response("secure"); }, pki_->server);
  TestServer rogue([](const TestRequest&) { return body_response("forged"); },
                   pki_->untrusted_server);
  auto client = trusting_client();
  ASSERT_TRUE(client);

  // The same server is reached by address and by name, so its certificate has to be valid for
  // both.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Collector ok;
    Status st = client->get(good.url("/", host), ok);
    ASSERT_TRUE(st) << host << ": " << st.error().chain();
    EXPECT_EQ(ok.text(), "secure") << host;
  }

  Collector refused;
  Status st = client->get(rogue.url("/"), refused);
  ASSERT_FALSE(st);
  EXPECT_FALSE(refused.head());
  EXPECT_TRUE(rogue.requests().empty()) << "no request is sent over an unverified connection";
}

// Differs from the test above only in the client, which is made without the test CA; the server
// certificate is the same one that is accepted there.
TEST_F(HttpsTest, WithoutTheOverrideOnlyTheBuiltInRootsAreTrusted) {
  // The test CA is in no public root set: a default client refuses its
  // server, and for its certificate, not for a CA set it could not load.
  TestServer good([](const TestRequest&) { return body_response("secure"); }, pki_->server);
  auto client = make_client();
  ASSERT_TRUE(client);
  Collector refused;
  Status st = client->get(good.url("/"), refused);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().chain(), HasSubstr("SSL certificate problem"));
  EXPECT_FALSE(refused.head());
  EXPECT_TRUE(good.requests().empty());
}

TEST_F(HttpsTest, RedirectFromHttpsToPlainHttpIsRefusedWhateverTheHost) {
  TestServer plain([](const TestRequest&) { return body_response("plain"); });
  TestServer secure(
      [&plain](const TestRequest& request) {
        TestResponse response;
        response.status = 301;
        response.reason = "Moved Permanently";
        // "/to/<host>" redirects to the plain server under that host name.
        response.headers = {{"Location", plain.url("/file", request.target.substr(4))}};
        return response;
      },
      pki_->server);
  auto client = trusting_client();
  ASSERT_TRUE(client);

  // Taken before the loop so that the last check can show that no refused redirect reached the
  // plain server.
  const std::size_t served = plain.requests().size();

  // Loopback hosts get no exception, and neither do names that merely begin like one. The refusal
  // has to come before any lookup: the names that may not resolve must give the same message as
  // the others.
  for (const char* host :
       {"127.0.0.1", "localhost", "127.0.0.2", "127.0.0.1.nip.example", "localhost.example"}) {
    Collector refused;
    Status st = client->get(secure.url(std::string("/to/") + host), refused);
    ASSERT_FALSE(st) << host;
    EXPECT_THAT(st.error().message(), StartsWith("Redirect from HTTPS to plain HTTP refused"))
        << host;
    EXPECT_FALSE(refused.head()) << host;
  }
  EXPECT_EQ(plain.requests().size(), served);
}

// The proxy variables belong to the whole process, so they are set before the client is made and
// removed at the end.
TEST(CurlHttpClient, LoopbackIsNeverReachedThroughAProxy) {
  TestServer server([](const TestRequest&) { return body_response("direct"); });
  // A proxy that refuses every connection: a request sent through it fails.
  for (const char* variable : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::setenv(variable, "http://127.0.0.1:1", 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto client = make_client();
  ASSERT_TRUE(client);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Collector direct;
    Status st = client->get(server.url("/x", host), direct);
    // EXPECT rather than ASSERT, so that a failure here still reaches the unsetenv calls at the
    // end.
    EXPECT_TRUE(st) << host << ": " << (st ? "" : st.error().chain());
    EXPECT_EQ(direct.text(), "direct") << host;
  }
  // Another host still goes to the proxy from the environment (and fails there).
  Collector proxied;
  EXPECT_FALSE(client->get("http://proxy-check.invalid/", proxied));
  // Without this, later tests in the same process could pick up the dead proxy.
  for (const char* variable : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(variable);
}

// An exception must not travel through libcurl's C code, so the client has to catch it in its
// callbacks and turn it into an error carrying what(). One handler covers both callbacks: it
// throws from on_head when in_head is true, and from on_body otherwise.
TEST(CurlHttpClient, AnExceptionInTheHandlerStopsTheTransferAsAnError) {
  TestServer server([](const TestRequest&) { return body_response("body"); });
  class Throwing final : public self_update::ResponseHandler {
   public:
    explicit Throwing(bool in_head) : in_head_(in_head) {}
    Status on_head(const ResponseHead&) override {
      if (in_head_) throw std::bad_alloc();
      return {};
    }
    Status on_body(std::span<const std::uint8_t>) override { throw std::runtime_error("boom"); }

   private:
    bool in_head_;
  };
  auto client = make_client();
  ASSERT_TRUE(client);
  for (const auto& [in_head, message] : {std::pair{true, "Transfer stopped: std::bad_alloc"},
                                         std::pair{false, "Transfer stopped: boom"}}) {
    Throwing handler(in_head);
    Status st = client->get(server.url("/x"), handler);
    ASSERT_FALSE(st) << message;
    EXPECT_EQ(st.error().message(), message);
  }
}

TEST(CurlHttpClient, HandlerErrorStopsTheTransferAndIsReturned) {
  TestServer server([](const TestRequest&) {
    TestResponse response;
    // Large enough for plenty of body to be outstanding when the first piece is refused, so a
    // client that carried on would call the handler again and raise the count above 1.
    response.generated_bytes = 50'000'000;
    return response;
  });
  auto client = make_client();
  ASSERT_TRUE(client);

  struct StopAfterFirstPiece final : self_update::ResponseHandler {
    Status on_head(const ResponseHead&) override { return {}; }
    Status on_body(std::span<const std::uint8_t>) override {
      ++pieces;
      return std::unexpected(self_update::Error("enough"));
    }
    int pieces = 0;
  } handler;
  Status st = client->get(server.url("/"), handler);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "enough");
  EXPECT_EQ(handler.pieces, 1);

  struct RefuseHead final : self_update::ResponseHandler {
    Status on_head(const ResponseHead&) override {
      return std::unexpected(self_update::Error("no thanks"));
    }
    // Refusing the head must end the transfer before any of the body is delivered, so a call here
    // is itself the failure.
    Status on_body(std::span<const std::uint8_t>) override {
      ADD_FAILURE() << "body after a refused head";
      return {};
    }
  } refuse;
  st = client->get(server.url("/"), refuse);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no thanks");
  // An Error made from a text alone has the kind failed. The client must not relabel it as
  // no_response or broken_response, which stand for transport errors.
  EXPECT_EQ(st.error().kind(), self_update::ErrorKind::failed) << "the handler's own, unchanged";
}

// A transport error's kind tells its stage: no head delivered, or the body
// broken off.
TEST(CurlHttpClient, TransportErrorsTellTheirStage) {
  TestServer server([](const TestRequest& request) {
    TestResponse response;
    if (request.target == "/truncated") {
      response.body = "partial";
      // Seven bytes are sent where 1000 are declared, so the connection ends in the middle of the
      // body, after the head has been delivered.
      response.declared_length = 1000;
    } else {
      response.status = 302;
      response.reason = "Found";
      // The target is neither HTTP nor HTTPS, so the redirect cannot be followed. Its own head is
      // not handed on either, which makes this a failure without a response.
      response.headers = {{"Location", "ftp://127.0.0.1/elsewhere"}};
    }
    return response;
  });
  std::string closed;
  {
    // The server lives only in this block. Its destructor frees the port, and the copied URL then
    // points to a port on which that server no longer listens.
    TestServer gone([](const TestRequest&) { return TestResponse{}; });
    closed = gone.url("/");
  }
  auto client = make_client();
  ASSERT_TRUE(client);
  const std::pair<std::string, self_update::ErrorKind> cases[] = {
      {closed, self_update::ErrorKind::no_response},
      {"not a url", self_update::ErrorKind::no_response},
      {server.url("/redirect"), self_update::ErrorKind::no_response},
      {server.url("/truncated"), self_update::ErrorKind::broken_response},
  };
  for (const auto& [url, kind] : cases) {
    Collector collector;
    Status st = client->get(url, collector);
    ASSERT_FALSE(st) << url;
    EXPECT_EQ(st.error().kind(), kind) << url << ": " << st.error().chain();
  }
}

TEST(CurlHttpClient, TotalTimeoutEndsStalledTransfers) {
  TestServer server([](const TestRequest& request) {
    TestResponse response;
    response.body = "partial";
    response.declared_length = 1000;
    // The two stalls cover both phases of a transfer: waiting for the head, and waiting for the
    // remaining 993 of the 1000 declared bytes.
    response.stall = request.target == "/no-head" ? TestResponse::Stall::before_head
                                                  : TestResponse::Stall::after_body;
    return response;
  });
  HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto client = make_client(options);
  ASSERT_TRUE(client);

  Collector no_head;
  Status st = client->get(server.url("/no-head"), no_head);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("Timeout was reached"));
  EXPECT_FALSE(no_head.head());

  Collector mid_body;
  st = client->get(server.url("/mid-body"), mid_body);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("Timeout was reached"));
  // A timeout in the body does not take back what was delivered: the head and the seven bytes
  // received stay with the handler, and only the status tells that the body is incomplete.
  ASSERT_TRUE(mid_body.head());
  EXPECT_EQ(mid_body.text(), "partial");

  // A per-request timeout replaces the client's.
  auto patient = make_client();
  ASSERT_TRUE(patient);
  // This client keeps its long default timeout, so an early end can only come from the 200 ms
  // given with the request.
  Collector short_request;
  st = patient->get(server.url("/no-head"), short_request,
                    self_update::RequestOptions{std::chrono::milliseconds(200)});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("Timeout was reached"));
}

TEST(CurlHttpClient, CancelEndsTransfersInProgressAndLaterOnes) {
  TestServer server([](const TestRequest& request) {
    TestResponse response;
    response.body = "started";
    response.declared_length = 1'000'000;
    response.stall = request.target == "/no-head" ? TestResponse::Stall::before_head
                                                  : TestResponse::Stall::after_body;
    return response;
  });
  auto client = make_client();  // 120 s timeout: only the cancellation can end these
  ASSERT_TRUE(client);

  Collector mid_body;
  Collector no_head;
  // Each status is written by its own thread and read only after the join, so no lock is needed.
  Status mid_body_status;
  Status no_head_status;
  std::thread first([&] { mid_body_status = client->get(server.url("/mid-body"), mid_body); });
  std::thread second([&] { no_head_status = client->get(server.url("/no-head"), no_head); });
  // Without this wait the cancellation could come before the requests were sent, and the test
  // would not cover transfers in progress.
  server.wait_for_stalls(2);
  client->cancel();
  first.join();
  second.join();

  ASSERT_FALSE(mid_body_status);
  EXPECT_EQ(mid_body_status.error().message(), "Transfer cancelled");
  EXPECT_EQ(mid_body.text(), "started");
  ASSERT_FALSE(no_head_status);
  EXPECT_EQ(no_head_status.error().message(), "Transfer cancelled");
  EXPECT_FALSE(no_head.head());

  // Cancelling is permanent for the client. The server would send a head for this path, so the
  // missing head shows that the request was turned away early.
  Collector later;
  Status st = client->get(server.url("/mid-body"), later);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Transfer cancelled");
  EXPECT_FALSE(later.head());
}

TEST(CurlHttpClient, ConcurrentRequestsShareOneClient) {
  TestServer server([](const TestRequest& request) {
    TestResponse response;
    // Drops the leading slash, so "/200003" asks for 200,003 bytes.
    response.generated_bytes = std::stoull(request.target.substr(1));
    return response;
  });
  auto client = make_client();
  ASSERT_TRUE(client);

  constexpr int THREADS = 4;
  // Sized in advance so that each thread writes only its own element, without a lock or a
  // reallocation. A failed get leaves its element empty, which matches no digest.
  std::vector<std::string> digests(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      Collector collector;
      // Every thread asks for a different length, 200,000 to 200,003, so its digest differs from
      // the others and a body delivered to the wrong request would be noticed.
      const std::uint64_t size = 200'000 + static_cast<std::uint64_t>(i);
      if (client->get(server.url("/" + std::to_string(size)), collector)) {
        digests[static_cast<std::size_t>(i)] = collector.digest();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_EQ(digests[static_cast<std::size_t>(i)],
              pattern_sha256_hex(200'000 + static_cast<std::uint64_t>(i)))
        << "thread " << i;
  }
}

TEST(CurlHttpClient, UnreachableServerFailsBeforeTheHead) {
  std::string url;
  {
    TestServer gone([](const TestRequest&) { return TestResponse{}; });
    url = gone.url("/");
  }
  auto client = make_client();
  ASSERT_TRUE(client);
  Collector collector;
  Status st = client->get(url, collector);
  ASSERT_FALSE(st);
  // The missing first letter lets the check match both "Connect" and "connect", whichever way the
  // message is worded.
  EXPECT_THAT(st.error().message(), HasSubstr("onnect"));
  EXPECT_FALSE(collector.head());
}

}  // namespace
