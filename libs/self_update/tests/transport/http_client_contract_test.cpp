// What every HTTP client of the self-update does, whatever library is under
// it: one suite, run against libcurl's client natively and against WinHTTP's
// under wine. The server side is the native route server
// (tests/support/route_server_main.cpp) that CTest starts around this program
// on both platforms; its routes are listed at the top of that file.
//
// The transport's own texts differ where a library names the failure (a
// refused connection, a certificate), and are tested per client; everything
// here reads the same on both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "download/executable_format.hpp"
#include "self_update/build_version.hpp"
#include "self_update/http_client.hpp"
#include "support/route_server_info.hpp"
#include "transport/route_server_fixture.hpp"

namespace {

using self_update::Error;
using self_update::ErrorKind;
using self_update::HttpClient;
using self_update::HttpClientOptions;
using self_update::RequestOptions;
using self_update::ResponseHead;
using self_update::Status;
using self_update::test_support::Collector;
using self_update::test_support::route_pattern_sha256_hex;
using self_update::test_support::route_server;
using self_update::test_support::route_server_port;
using self_update::test_support::RouteServer;

// The User-Agent of this build: its version, and the platform of the kind of
// executable it is.
std::string expected_user_agent() {
  using self_update::ExecutableFormat;
  struct Platform {
    ExecutableFormat format;
    std::uint16_t machine;
    const char* name;
  };
  constexpr Platform PLATFORMS[] = {
      {ExecutableFormat::elf, self_update::ELF_MACHINE_X86_64, "linux-x86_64"},
      {ExecutableFormat::elf, self_update::ELF_MACHINE_AARCH64, "linux-aarch64"},
      {ExecutableFormat::pe, self_update::PE_MACHINE_AMD64, "windows-x86_64"},
      {ExecutableFormat::pe, self_update::PE_MACHINE_ARM64, "windows-aarch64"},
  };
  const self_update::ExecutableKind native = self_update::native_executable_kind();
  for (const Platform& platform : PLATFORMS) {
    if (platform.format == native.format && platform.machine == native.machine) {
      return "brenquil-pipeline/" + std::string(self_update::CURRENT_VERSION) + " (" +
             platform.name + ")";
    }
  }
  ADD_FAILURE() << "no User-Agent platform known for " << self_update::describe(native);
  return {};
}

class HttpClientContract : public self_update::test_support::RouteServerTest {
 protected:
  // A redirect to `location` from the route server at `from`.
  static std::string redirect_to(std::string_view location, bool from_https = false,
                                 std::string_view from_host = "127.0.0.1") {
    const std::string path = "/location/" + std::string(location);
    return from_https ? server().https(path, from_host) : server().http(path, from_host);
  }
};

// The body as sent, whatever encoding the head declares: nothing is decoded,
// and the head says which encoding, for the handler to judge.
TEST_F(HttpClientContract, DeliversHeadAndBodyAsSent) {
  struct Case {
    std::string path;
    std::optional<std::uint64_t> content_length;
    std::uint64_t size;
    std::string digest;
    std::optional<std::string> content_encoding{};
  };
  const Case cases[] = {
      {"/big/1000003", 1'000'003u, 1'000'003u, route_pattern_sha256_hex("", 1'000'003)},
      {"/big/0", 0u, 0u, route_pattern_sha256_hex("", 0)},
      {"/chunked/300000", std::nullopt, 300'005u, route_pattern_sha256_hex("head-", 300'000)},
      {"/gzip", 15u, 15u, route_pattern_sha256_hex("not really gzip", 0), "gzip"},
      {"/identity", 5u, 5u, route_pattern_sha256_hex("plain", 0), "Identity"},
      {"/two-encodings", 15u, 15u, route_pattern_sha256_hex("not really gzip", 0),
       "identity, gzip"},
  };
  auto client = trusting_client();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    for (const std::string& url : {server().http(c.path), server().https(c.path)}) {
      SCOPED_TRACE(url);
      Collector collector;
      Status st = client->get(url, collector);
      ASSERT_TRUE(st) << st.error().chain();
      ASSERT_TRUE(collector.head());
      EXPECT_EQ(collector.head()->status, 200);
      EXPECT_EQ(collector.head()->content_length, c.content_length);
      EXPECT_EQ(collector.head()->content_encoding, c.content_encoding);
      EXPECT_EQ(collector.size(), c.size);
      EXPECT_EQ(collector.digest(), c.digest);
    }
  }
}

TEST_F(HttpClientContract, HandsOnTheFinalStatusWhateverItIs) {
  const std::pair<const char*, const char*> cases[] = {
      {"/status/203", "203 Non-Authoritative Information"},
      {"/status/404", "404 Not Found"},
      {"/status/500", "500 Internal Server Error"},
      {"/status/599", "599 <unknown status code>"},
  };
  auto client = make_client();
  ASSERT_TRUE(client);
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    Collector collector;
    ASSERT_TRUE(client->get(server().http(path), collector));
    ASSERT_TRUE(collector.head());
    EXPECT_EQ(self_update::http_status_text(collector.head()->status), text);
    EXPECT_EQ(collector.text(), "status");
  }
}

TEST_F(HttpClientContract, SendsAPlainGetWithOurUserAgentOnly) {
  auto client = trusting_client();
  ASSERT_TRUE(client);

  Collector method;
  ASSERT_TRUE(client->get(server().http("/method"), method));
  EXPECT_EQ(method.text(), "GET");

  // Our one header, once, over either scheme.
  for (const std::string& url : {server().http("/user-agent"), server().https("/user-agent")}) {
    SCOPED_TRACE(url);
    Collector agent;
    Status st = client->get(url, agent);
    ASSERT_TRUE(st) << st.error().chain();
    EXPECT_EQ(agent.text(), expected_user_agent() + "\n");
  }

  // No content negotiation, no cookies, no credentials from the URL.
  // (libcurl adds "Accept: */*" of its own.)
  Collector headers;
  ASSERT_TRUE(client->get(
      RouteServer::url("http", "user:secret@127.0.0.1", server().http_port, "/headers"), headers));
  for (const char* name : {"accept-encoding", "te", "cookie", "authorization"}) {
    EXPECT_EQ(headers.text().find(std::string(name) + "\n"), std::string::npos) << name << " in:\n"
                                                                                << headers.text();
  }
}

TEST_F(HttpClientContract, FollowsRedirectsUpToTheLimit) {
  struct Case {
    int max_redirects;
    std::string path;
    std::optional<std::string> body;  // expected body, or failure
    std::string message;              // expected failure message
  };
  const Case cases[] = {
      {10, "/redirect/10", "arrived", ""},
      {10, "/redirect/11", std::nullopt, "Maximum (10) redirects followed"},
      {2, "/redirect/2", "arrived", ""},
      {2, "/redirect/3", std::nullopt, "Maximum (2) redirects followed"},
      {0, "/redirect/1", std::nullopt, "Maximum (0) redirects followed"},
      {10, "/rel/a/b", "hello", ""},  // "../../ok" from /rel/a/b
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " with max_redirects " + std::to_string(c.max_redirects));
    HttpClientOptions options;
    options.max_redirects = c.max_redirects;
    auto client = make_client(options);
    ASSERT_TRUE(client);
    Collector collector;
    Status st = client->get(server().http(c.path), collector);
    if (c.body) {
      ASSERT_TRUE(st) << st.error().chain();
      ASSERT_TRUE(collector.head());
      EXPECT_EQ(collector.head()->status, 200);
      EXPECT_EQ(collector.text(), *c.body);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message);
      EXPECT_EQ(st.error().kind(), ErrorKind::no_response);
      EXPECT_FALSE(collector.head()) << "no head of a redirect is handed on";
    }
  }
}

// From HTTPS only to HTTPS; plain HTTP between the loopback hosts only, and
// from them to HTTPS. Each Location is read as the server sent it, by the
// client's own parser: a refused target is never looked up (mirror.invalid
// would otherwise fail to resolve) or fetched (LOCALHOST and 0x7f.0.0.1 would
// otherwise reach the server).
TEST_F(HttpClientContract, FollowsOnlyRedirectsThatKeepTheirProtection) {
  const std::string plain_port = std::to_string(server().http_port);
  const std::string tls_port = std::to_string(server().https_port);
  const auto plain_to = [&](const char* host) {
    return std::string("http://") + host + ":" + plain_port + "/ok";
  };
  const auto tls_to = [&](const char* host) {
    return std::string("https://") + host + ":" + tls_port + "/ok";
  };
  struct Case {
    std::string url;
    std::string message;  // empty: followed to "hello"
  };
  const std::string off_loopback =
      "Redirect to plain HTTP on a host other than 127.0.0.1 or localhost refused: ";
  const std::string down = "Redirect from HTTPS to plain HTTP refused: ";
  const Case cases[] = {
      {redirect_to(plain_to("localhost")), ""},
      {redirect_to(plain_to("127.0.0.1"), false, "localhost"), ""},
      {redirect_to(tls_to("localhost")), ""},
      {redirect_to(tls_to("127.0.0.1"), true, "localhost"), ""},
      {redirect_to(plain_to("mirror.invalid")), off_loopback + plain_to("mirror.invalid")},
      {redirect_to(plain_to("LOCALHOST")), off_loopback + plain_to("LOCALHOST")},
      {redirect_to(plain_to("127.0.0.2")), off_loopback + plain_to("127.0.0.2")},
      {redirect_to("//mirror.invalid:" + plain_port + "/ok"),
       off_loopback + plain_to("mirror.invalid")},
      {redirect_to(plain_to("0x7f.0.0.1")), "Cannot follow redirect"},
      {redirect_to("ftp://127.0.0.1/ok", true), "Cannot follow redirect"},
      {redirect_to(plain_to("127.0.0.1"), true), down + plain_to("127.0.0.1")},
      {redirect_to(plain_to("mirror.invalid"), true), down + plain_to("mirror.invalid")},
  };
  auto client = trusting_client();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Collector collector;
    Status st = client->get(c.url, collector);
    if (c.message.empty()) {
      ASSERT_TRUE(st) << st.error().chain();
      EXPECT_EQ(collector.text(), "hello");
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message) << st.error().chain();
      EXPECT_EQ(st.error().kind(), ErrorKind::no_response);
      EXPECT_FALSE(collector.head());
    }
  }
  // The same rule whatever the spelling of a loopback host under HTTPS.
  for (const char* host :
       {"127.0.0.1", "localhost", "127.0.0.2", "localhost.example", "LOCALHOST"}) {
    SCOPED_TRACE(host);
    Collector refused;
    Status st = client->get(server().https(std::string("/to-plain/") + host), refused);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), down + server().http("/ok", host));
    EXPECT_FALSE(refused.head());
  }
}

// A URL the client's parser refuses is not handed to the library, which
// would read some of these as the route server's address and fetch them.
TEST_F(HttpClientContract, RefusesAUrlItsParserRefusesBeforeSendingAnything) {
  const std::string port = std::to_string(server().http_port);
  const std::pair<std::string, std::string> cases[] = {
      {"http://0x7f.0.0.1:" + port + "/ok",
       "URL has a numeric host that is not a dotted-decimal IPv4 address"},
      {"http://127.1:" + port + "/ok",
       "URL has a numeric host that is not a dotted-decimal IPv4 address"},
      {"http://a@b@127.0.0.1:" + port + "/ok", "URL has more than one '@' before its host"},
      {"http://127.0.0.1:" + port + "\\@evil.example/ok",
       "URL contains a space, control character, backslash or non-ASCII byte"},
      {"ftp://127.0.0.1/ok", "URL is not http or https"},
      {"not a url", "URL contains a space, control character, backslash or non-ASCII byte"},
      {"https://", "URL has no host"},
  };
  auto client = make_client();
  ASSERT_TRUE(client);
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    Collector collector;
    Status st = client->get(url, collector);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), message);
    EXPECT_EQ(st.error().kind(), ErrorKind::no_response);
    EXPECT_FALSE(collector.head());
  }
}

// A handler's error ends the transfer and comes back unchanged; this is how
// the download keeps its size caps.
TEST_F(HttpClientContract, HandlerErrorStopsTheTransferAndIsReturned) {
  auto client = make_client();
  ASSERT_TRUE(client);

  // A declared length far beyond anything wanted: the head is refused.
  struct RefuseHead final : self_update::ResponseHandler {
    Status on_head(const ResponseHead& head) override {
      declared = head.content_length;
      return std::unexpected(Error(ErrorKind::refused, "too big"));
    }
    Status on_body(std::span<const std::uint8_t>) override {
      ADD_FAILURE() << "body after a refused head";
      return {};
    }
    std::optional<std::uint64_t> declared;
  } refuse;
  Status st = client->get(server().http("/declared/1099511627776"), refuse);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "too big");
  EXPECT_EQ(st.error().kind(), ErrorKind::refused);
  EXPECT_EQ(refuse.declared, 1'099'511'627'776u);

  struct StopAfterFirstPiece final : self_update::ResponseHandler {
    Status on_head(const ResponseHead&) override { return {}; }
    Status on_body(std::span<const std::uint8_t>) override {
      ++pieces;
      return std::unexpected(Error("enough"));
    }
    int pieces = 0;
  } stop;
  st = client->get(server().http("/big/50000000"), stop);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "enough");
  EXPECT_EQ(st.error().kind(), ErrorKind::failed) << "the handler's own, unchanged";
  EXPECT_EQ(stop.pieces, 1);
}

// A transport error's kind tells its stage: no head delivered, or the body
// broken off.
TEST_F(HttpClientContract, TransportErrorsTellTheirStage) {
  ASSERT_NE(route_server_port("expired_port"), 0);
  ASSERT_NE(route_server_port("other_host_port"), 0);
  struct Case {
    std::string url;
    ErrorKind kind;
    std::optional<std::string> body;  // what arrived of it, when the head did
  };
  const Case cases[] = {
      {RouteServer::url("http", "127.0.0.1", server().closed_port, "/ok"), ErrorKind::no_response,
       std::nullopt},
      {"http://no-such-host.invalid/ok", ErrorKind::no_response, std::nullopt},
      {RouteServer::url("https", "127.0.0.1", server().untrusted_port, "/ok"),
       ErrorKind::no_response, std::nullopt},
      {RouteServer::url("https", "localhost", route_server_port("expired_port"), "/ok"),
       ErrorKind::no_response, std::nullopt},
      {RouteServer::url("https", "localhost", route_server_port("other_host_port"), "/ok"),
       ErrorKind::no_response, std::nullopt},
      {server().http("/stall-head"), ErrorKind::no_response, std::nullopt},
      {server().http("/truncated"), ErrorKind::broken_response, "partial"},
      {server().http("/stall-body"), ErrorKind::broken_response, "partial"},
  };
  HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(500);
  auto client = trusting_client(options);
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Collector collector;
    Status st = client->get(c.url, collector);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), c.kind) << st.error().chain();
    EXPECT_EQ(collector.head().has_value(), c.body.has_value());
    if (c.body) {
      EXPECT_EQ(collector.text(), *c.body);
    }
  }
}

// The servers below never end these responses by themselves: only the
// total timeout can, whatever the stage, and across redirects.
TEST_F(HttpClientContract, TotalTimeoutEndsStalledTransfers) {
  HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto client = trusting_client(options);
  auto patient = trusting_client();  // 120 s, replaced per request below
  ASSERT_TRUE(client && patient);

  struct Case {
    std::string url;
    HttpClient* client;
    RequestOptions request;
    bool head;  // whether the head arrives before the time is up
  };
  const Case cases[] = {
      {server().http("/stall-head"), client.get(), {}, false},
      {server().http("/stall-body"), client.get(), {}, true},
      {server().https("/stall-head"), client.get(), {}, false},
      {server().https("/stall-body"), client.get(), {}, true},
      {server().http("/stall-body"), patient.get(), {std::chrono::milliseconds(200)}, true},
      // Four hops of 150 ms each: the budget runs through the redirects.
      {server().http("/slow-redirect/4"), client.get(), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.client == patient.get() ? " with a per-request timeout" : ""));
    Collector collector;
    Status st = c.client->get(c.url, collector, c.request);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Timeout was reached") << st.error().chain();
    EXPECT_EQ(collector.head().has_value(), c.head);
    if (c.head) {
      EXPECT_EQ(collector.text(), "partial");
    }
  }
}

TEST_F(HttpClientContract, CancelEndsTransfersInProgressAndLaterOnes) {
  // Far longer than a cancellation takes: a transfer the cancellation did
  // not end fails with the timeout's message instead.
  HttpClientOptions options;
  options.timeout = std::chrono::seconds(30);
  auto client = trusting_client(options);
  ASSERT_TRUE(client);

  struct Transfer {
    std::string url;
    bool head;  // whether the head arrives before the stall
    Collector collector;
    Status status;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (const auto& [url, head] : {std::pair{server().http("/stall-body"), true},
                                  std::pair{server().http("/stall-head"), false},
                                  std::pair{server().https("/stall-body"), true},
                                  std::pair{server().https("/stall-head"), false}}) {
    auto transfer = std::make_unique<Transfer>();
    transfer->url = url;
    transfer->head = head;
    Transfer& t = *transfer;
    t.thread = std::thread([&client, &t] { t.status = client->get(t.url, t.collector); });
    transfers.push_back(std::move(transfer));
  }
  for (const auto& t : transfers) {
    if (t->head) {
      // Not fatal: the threads must be cancelled and joined whatever happens.
      EXPECT_EQ(t->collector.head_seen().wait_for(std::chrono::seconds(10)),
                std::future_status::ready)
          << t->url;
    }
  }
  // The head-stalled requests have been sent by now in all likelihood; if
  // not, they are cancelled before sending, which must end them as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  client->cancel();
  for (const auto& t : transfers) t->thread.join();
  for (const auto& t : transfers) {
    SCOPED_TRACE(t->url);
    ASSERT_FALSE(t->status);
    EXPECT_EQ(t->status.error().message(), "Transfer cancelled");
    EXPECT_EQ(t->collector.head().has_value(), t->head);
    if (t->head) {
      EXPECT_EQ(t->collector.text(), "partial");
    }
  }

  Collector later;
  Status st = client->get(server().http("/ok"), later);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Transfer cancelled");
  EXPECT_EQ(st.error().kind(), ErrorKind::no_response);
  EXPECT_FALSE(later.head());
}

TEST_F(HttpClientContract, ConcurrentRequestsShareOneClient) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  constexpr int THREADS = 4;
  std::vector<std::string> digests(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      Collector collector;
      const std::string path = "/big/" + std::to_string(200'000 + i);
      const std::string url = i % 2 == 0 ? server().http(path) : server().https(path);
      if (client->get(url, collector)) digests[static_cast<std::size_t>(i)] = collector.digest();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_EQ(digests[static_cast<std::size_t>(i)],
              route_pattern_sha256_hex("", 200'000 + static_cast<std::uint64_t>(i)))
        << "thread " << i;
  }
}

// A proxy from the environment, set before the first client is made: wine's
// WinHTTP takes its default proxy from these variables, and reads them once.
// CTest runs this suite in a process of its own for that reason.
class HttpClientProxyContract : public HttpClientContract {
 protected:
  static constexpr const char* VARIABLES[] = {"http_proxy", "https_proxy", "all_proxy"};

  static void SetUpTestSuite() {
    if (!route_server()) return;
    // The route server doubles as the proxy: it answers a request in proxy
    // form as it would its path ("/via-proxy" with "proxied"), and refuses to
    // tunnel (CONNECT).
    const std::string proxy = "http://127.0.0.1:" + std::to_string(route_server()->http_port);
    for (const char* name : VARIABLES)
      self_update::test_support::set_environment(name, proxy.c_str());
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      self_update::test_support::set_environment(name, nullptr);
    }
  }
  static void TearDownTestSuite() {
    for (const char* name : VARIABLES) self_update::test_support::set_environment(name, nullptr);
  }

  // Whether requests for other hosts go through the proxy; under wine only
  // when the variables were set before WinHTTP's first use.
  static bool proxy_in_effect(HttpClient& client, std::string& probe_result) {
    Collector probe;
    Status via = client.get("http://updates.invalid/via-proxy", probe);
    probe_result = via ? probe.text() : via.error().chain();
    return via && probe.text() == "proxied";
  }
};

TEST_F(HttpClientProxyContract, LoopbackNeverGoesThroughAProxy) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  std::string probe;
  if (!proxy_in_effect(*client, probe)) {
    GTEST_SKIP() << "no proxy in effect (the probe gave " << probe
                 << "): WinHTTP takes its default proxy from http_proxy only under wine, and "
                    "only when set before its first use";
  }
  for (const std::string& url :
       {server().http("/via-proxy"), server().http("/via-proxy", "localhost")}) {
    SCOPED_TRACE(url);
    Collector direct;
    Status st = client->get(url, direct);
    ASSERT_TRUE(st) << st.error().chain();
    EXPECT_EQ(direct.text(), "direct");
  }
  // Through the proxy these would need a tunnel, which it refuses.
  for (const std::string& url : {server().https("/ok"), server().https("/ok", "localhost")}) {
    SCOPED_TRACE(url);
    Collector direct;
    Status st = client->get(url, direct);
    ASSERT_TRUE(st) << st.error().chain();
    EXPECT_EQ(direct.text(), "hello");
  }
}

// Plain HTTP from a host off the loopback interface (here through the proxy)
// is followed nowhere, not even to a loopback host, which would then be
// reached directly.
TEST_F(HttpClientProxyContract, NoRedirectFromPlainHttpOffTheLoopbackHosts) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  std::string probe;
  if (!proxy_in_effect(*client, probe)) {
    GTEST_SKIP() << "no proxy in effect (the probe gave " << probe << ")";
  }
  for (const std::string& target : {server().http("/ok", "localhost"), server().https("/ok")}) {
    SCOPED_TRACE(target);
    Collector refused;
    Status st = client->get("http://updates.invalid/location/" + target, refused);
    ASSERT_FALSE(st);
    EXPECT_EQ(
        st.error().message(),
        "Redirect from plain HTTP on a host other than 127.0.0.1 or localhost refused: " + target);
    EXPECT_EQ(st.error().kind(), ErrorKind::no_response);
    EXPECT_FALSE(refused.head());
  }
}

}  // namespace
