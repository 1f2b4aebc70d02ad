// Network tests of the WinHTTP client. The server side is the native route
// server (tests/support/route_server_main.cpp), started by CTest around this
// program; the environment variable BRENQUIL_TEST_ROUTE_SERVER_INFO names the
// file in which it wrote its ports and the path of its test CA certificate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "self_update/http_client.hpp"

namespace {

using self_update::Error;
using self_update::HttpClient;
using self_update::HttpClientOptions;
using self_update::RequestOptions;
using self_update::ResponseHead;
using self_update::Status;
using Clock = std::chrono::steady_clock;

// Byte `index` of the route server's generated bodies (the pattern of
// tests/support/test_server.cpp).
std::uint8_t pattern_byte(std::uint64_t index) {
  // The pattern repeats after 65,521 bytes. Index 0 gives 0; index 1 gives 2,654,435,761 >> 13 =
  // 324,027, whose low byte is 187. The reduced index keeps the product well inside 64 bits. The
  // formula must stay equal to the server's, or every digest comparison fails.
  const std::uint64_t x = (index % 65'521) * 2'654'435'761ULL;
  return static_cast<std::uint8_t>(x >> 13);
}

// Computes the expected digest of a body made of the prefix followed by pattern_size generated
// bytes. With a size of 0 the result is the digest of the prefix alone.
std::string sha256_hex(std::string_view prefix, std::uint64_t pattern_size) {
  digest::Sha256 hasher;
  hasher.update(prefix);
  std::vector<std::uint8_t> piece;
  // The inner loop advances done, so this one has no step of its own. Hashing in pieces bounds the
  // memory used: 300,000 bytes become four pieces of 65,536 and one of 37,856.
  for (std::uint64_t done = 0; done < pattern_size;) {
    piece.clear();
    for (; done < pattern_size && piece.size() < 65'536; ++done) {
      piece.push_back(pattern_byte(done));
    }
    hasher.update(piece);
  }
  return digest::to_hex(hasher.finish());
}

// A path on the machine running wine, as the Windows side opens it (wine
// maps drive Z: to the root); a Windows path stays as it is.
std::string windows_path(const std::string& path) {
  // "/tmp/info" becomes "Z:/tmp/info".
  return path.starts_with('/') ? "Z:" + path : path;
}

// Where the route server listens and which CA it uses. The ports stay 0 until route_server() has
// filled them in.
struct RouteServer {
  int http_port = 0;
  int https_port = 0;
  int untrusted_port = 0;
  int closed_port = 0;
  std::string ca_pem;

  std::string http(std::string_view path, std::string_view host = "127.0.0.1") const {
    return url("http", host, http_port, path);
  }
  std::string https(std::string_view path, std::string_view host = "127.0.0.1") const {
    return url("https", host, https_port, path);
  }
  static std::string url(std::string_view scheme, std::string_view host, int port,
                         std::string_view path) {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port) +
           std::string(path);
  }
};

// The route server's info file, read once; a failure to read it fails every
// test that needs it.
const std::optional<RouteServer>& route_server() {
  // A function-local static is initialised once, even with several threads. An empty result is
  // kept as well, so a missing file is not looked for again in the same process.
  static const std::optional<RouteServer> server = []() -> std::optional<RouteServer> {
    const char* info_path = std::getenv("BRENQUIL_TEST_ROUTE_SERVER_INFO");
    if (info_path == nullptr) return std::nullopt;
    std::ifstream info(windows_path(info_path));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(info, line);) {
      // Splits at the first equals sign, so a value may contain further ones. Lines without one
      // are skipped, and a repeated key keeps its last value.
      const auto equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    RouteServer found;
    // Each key is paired with a pointer into found, so copying the pair in the loop still writes
    // to the right member. All four ports are required.
    for (auto [key, port] :
         {std::pair{"http_port", &found.http_port}, std::pair{"https_port", &found.https_port},
          std::pair{"untrusted_port", &found.untrusted_port},
          std::pair{"closed_port", &found.closed_port}}) {
      if (!values.contains(key)) return std::nullopt;
      *port = std::stoi(values[key]);
    }
    // A missing ca_pem_path yields an empty name, which cannot be opened. That case and an
    // unreadable file both end in the check for an empty ca_pem below.
    std::ifstream ca(windows_path(values["ca_pem_path"]), std::ios::binary);
    std::ostringstream pem;
    pem << ca.rdbuf();
    found.ca_pem = pem.str();
    if (found.ca_pem.empty()) return std::nullopt;
    return found;
  }();
  return server;
}

class WinHttpClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, which is what allows server() to
  // dereference the optional without a check.
  void SetUp() override {
    ASSERT_TRUE(route_server().has_value())
        << "no route server: run these tests through CTest, which starts one and names its "
           "info file in BRENQUIL_TEST_ROUTE_SERVER_INFO";
  }

  static const RouteServer& server() { return *route_server(); }

  // Records a failure and returns null when no client can be made, so callers have to check the
  // pointer first.
  static std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
    auto client = self_update::make_http_client(options);
    if (!client) {
      ADD_FAILURE() << client.error().chain();
      return nullptr;
    }
    return *client;
  }

  // Adds the test CA to a copy of the options. It needs the route server's data, so it may be
  // called only after SetUp has passed.
  static std::shared_ptr<HttpClient> trusting_client(HttpClientOptions options = {}) {
    options.ca_pem_override = server().ca_pem;
    return make_client(std::move(options));
  }
};

// Keeps the head, the first 4 KiB of the body and its size and digest.
class Collector final : public self_update::ResponseHandler {
 public:
  Status on_head(const ResponseHead& head) override {
    head_ = head;
    // The head is stored before the promise is fulfilled, so a thread woken by the future can
    // already read it. A promise can be set only once: a second head would throw here, and a
    // collector therefore serves a single request.
    head_seen_.set_value();
    return {};
  }
  Status on_body(std::span<const std::uint8_t> piece) override {
    EXPECT_FALSE(piece.empty());
    // The text never grows beyond 4096 bytes, so the subtraction cannot wrap. With 4000 held and a
    // piece of 500, 96 are kept; once the text is full, nothing more is added.
    const std::size_t keep = std::min<std::size_t>(piece.size(), 4096 - text_.size());
    text_.append(reinterpret_cast<const char*>(piece.data()), keep);
    size_ += piece.size();
    hasher_.update(piece);
    return {};
  }

  const std::optional<ResponseHead>& head() const { return head_; }
  const std::string& text() const { return text_; }
  std::uint64_t size() const { return size_; }
  // Finishes the hash, so it is to be called once, when the transfer is over.
  std::string digest() { return digest::to_hex(hasher_.finish()); }
  // Becomes ready once the head has arrived.
  std::shared_future<void> head_seen() const { return head_seen_future_; }

 private:
  std::optional<ResponseHead> head_;
  std::string text_;
  std::uint64_t size_ = 0;
  digest::Sha256 hasher_;
  std::promise<void> head_seen_;
  // Must be declared after head_seen_, since members are initialised in order and this one takes
  // its future from it. get_future() works only once per promise, while the shared form can be
  // copied to any number of waiters.
  std::shared_future<void> head_seen_future_ = head_seen_.get_future().share();
};

TEST_F(WinHttpClientTest, DeliversHeadAndBodyAsSent) {
  struct Case {
    std::string path;
    // Empty means that the response declares no length, as with chunked transfer. That is
    // different from a declared length of 0, which "/big/0" covers.
    std::optional<std::uint64_t> content_length;
    std::uint64_t size;
    std::string digest;
  };
  const Case cases[] = {
      {"/big/1000003", 1'000'003u, 1'000'003u, sha256_hex("", 1'000'003)},
      {"/big/0", 0u, 0u, sha256_hex("", 0)},
      {"/chunked/300000", std::nullopt, 300'005u, sha256_hex("head-", 300'000)},
  };
  auto client = trusting_client();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    // One client serves both schemes; the test CA matters only for the HTTPS half.
    for (const std::string& url : {server().http(c.path), server().https(c.path)}) {
      Collector collector;
      Status st = client->get(url, collector);
      ASSERT_TRUE(st) << url << ": " << st.error().chain();
      ASSERT_TRUE(collector.head()) << url;
      EXPECT_EQ(collector.head()->status, 200) << url;
      EXPECT_EQ(collector.head()->content_length, c.content_length) << url;
      EXPECT_EQ(collector.size(), c.size) << url;
      EXPECT_EQ(collector.digest(), c.digest) << url;
    }
  }
}

TEST_F(WinHttpClientTest, StatusTextsOfReceivedCodes) {
  auto client = make_client();
  ASSERT_TRUE(client);
  const std::pair<const char*, const char*> cases[] = {
      {"/status/404", "404 Not Found"},
      {"/status/599", "599 <unknown status code>"},
  };
  for (const auto& [path, text] : cases) {
    Collector collector;
    // An HTTP error status is not a failed transfer: get() succeeds and the caller has to look at
    // the status in the head.
    ASSERT_TRUE(client->get(server().http(path), collector)) << path;
    ASSERT_TRUE(collector.head()) << path;
    EXPECT_EQ(self_update::http_status_text(collector.head()->status), text) << path;
  }
}

TEST_F(WinHttpClientTest, SendsAPlainGetAndDecodesNothing) {
  auto client = make_client();
  ASSERT_TRUE(client);

  Collector gzip;
  ASSERT_TRUE(client->get(server().http("/gzip"), gzip));
  // The bytes are not valid gzip, so they could not have arrived in this form if the client had
  // tried to decode them.
  EXPECT_EQ(gzip.text(), "not really gzip");

  // No content negotiation, no identification of our own, no cookies.
  Collector headers;
  ASSERT_TRUE(client->get(server().http("/headers"), headers));
  for (const char* name : {"user-agent", "accept-encoding", "cookie", "accept"}) {
    // The response lists header names one to a line. The newline in the search keeps "accept" from
    // matching the start of "accept-encoding".
    EXPECT_EQ(headers.text().find(std::string(name) + "\n"), std::string::npos) << name << " in:\n"
                                                                                << headers.text();
  }
}

TEST_F(WinHttpClientTest, FollowsRedirectsUpToTheLimit) {
  struct Case {
    int max_redirects;
    std::string path;
    std::optional<std::string> body;  // expected body, or failure
    std::string message;              // expected failure message
  };
  // The limit itself is still allowed: with 2, two redirects arrive and the third is refused, and
  // with 0 even the first is refused. The relative target climbs from the directory /rel/a/ to the
  // root and so reaches /ok.
  const Case cases[] = {
      {10, "/redirect/10", "arrived", ""},
      {10, "/redirect/11", std::nullopt, "Maximum (10) redirects followed"},
      {2, "/redirect/2", "arrived", ""},
      {2, "/redirect/3", std::nullopt, "Maximum (2) redirects followed"},
      {0, "/redirect/1", std::nullopt, "Maximum (0) redirects followed"},
      {10, "/rel/a/b", "hello", ""},  // "../../ok" from /rel/a/b
  };
  for (const Case& c : cases) {
    HttpClientOptions options;
    options.max_redirects = c.max_redirects;
    auto client = make_client(options);
    ASSERT_TRUE(client);
    Collector collector;
    Status st = client->get(server().http(c.path), collector);
    // Names the case in every message below, since the same path appears with different limits.
    const std::string input = c.path + " with max_redirects " + std::to_string(c.max_redirects);
    if (c.body) {
      ASSERT_TRUE(st) << input << ": " << st.error().chain();
      ASSERT_TRUE(collector.head()) << input;
      EXPECT_EQ(collector.head()->status, 200) << input;
      EXPECT_EQ(collector.text(), *c.body) << input;
    } else {
      ASSERT_FALSE(st) << input;
      EXPECT_EQ(st.error().message(), c.message) << input;
      EXPECT_FALSE(collector.head()) << input << ": no head of a redirect is handed on";
    }
  }
}

TEST_F(WinHttpClientTest, RedirectFromHttpsToPlainHttpIsRefusedWhateverTheHost) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  for (const char* host :
       {"127.0.0.1", "localhost", "127.0.0.2", "localhost.example", "LOCALHOST"}) {
    Collector refused;
    Status st = client->get(server().https(std::string("/to-plain/") + host), refused);
    ASSERT_FALSE(st) << host;
    // The message quotes the redirect target with the host as the server wrote it, so "LOCALHOST"
    // has to come back in capitals. The exact match also shows that the refusal comes before any
    // attempt to resolve names such as "localhost.example".
    EXPECT_EQ(st.error().message(),
              "Redirect from HTTPS to plain HTTP refused: " + server().http("/ok", host))
        << host;
    EXPECT_FALSE(refused.head()) << host;
  }
}

TEST_F(WinHttpClientTest, TrustsOnlyTheGivenAuthority) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  // The certificate has to hold for the address as well as for the name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Collector ok;
    Status st = client->get(server().https("/ok", host), ok);
    ASSERT_TRUE(st) << host << ": " << st.error().chain();
    EXPECT_EQ(ok.text(), "hello") << host;
  }

  // A second HTTPS port of the same route server, whose certificate does not lead to the given CA.
  const std::string rogue = RouteServer::url("https", "127.0.0.1", server().untrusted_port, "/ok");
  Collector refused;
  Status st = client->get(rogue, refused);
  ASSERT_FALSE(st) << rogue;
  EXPECT_EQ(st.error().message(), "Server certificate not trusted") << rogue;
  EXPECT_FALSE(refused.head()) << rogue;

  // An override without any certificate is refused when the client is made.
  HttpClientOptions empty;
  empty.ca_pem_override = "no certificate here";
  auto made = self_update::make_http_client(empty);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "No trusted CA certificate given");
}

TEST_F(WinHttpClientTest, WithoutTheOverrideOnlyTheBuiltInRootsAreTrusted) {
  // The test CA is in no public root set. The refusal is our own chain
  // check's (WinHTTP's, under wine, would read "TLS handshake failed").
  auto client = make_client();
  ASSERT_TRUE(client);
  // The ordinary port and the untrusted one must give the same text here, because without the
  // override neither chain ends in a trusted root.
  for (const std::string& url :
       {server().https("/ok", "localhost"), server().https("/ok", "127.0.0.1"),
        RouteServer::url("https", "127.0.0.1", server().untrusted_port, "/ok")}) {
    Collector untrusted;
    Status st = client->get(url, untrusted);
    ASSERT_FALSE(st) << url;
    EXPECT_EQ(st.error().message(), "Server certificate not trusted") << url;
    EXPECT_FALSE(untrusted.head()) << url;
  }
}

TEST_F(WinHttpClientTest, FailuresBeforeTheHeadHaveOurTexts) {
  // One case for each early stage: the connection, the name lookup and the check of the URL. Names
  // under .invalid are reserved and never resolve.
  const std::pair<std::string, std::string> cases[] = {
      {RouteServer::url("http", "127.0.0.1", server().closed_port, "/ok"),
       "Could not connect to server"},
      {"http://no-such-host.invalid/ok", "Could not resolve host"},
      {"ftp://127.0.0.1/ok", "URL is not http or https"},
  };
  auto client = make_client();
  ASSERT_TRUE(client);
  for (const auto& [url, message] : cases) {
    Collector collector;
    Status st = client->get(url, collector);
    ASSERT_FALSE(st) << url;
    EXPECT_EQ(st.error().message(), message) << url;
    EXPECT_FALSE(collector.head()) << url;
  }
}

TEST_F(WinHttpClientTest, BodyCutShortIsAnError) {
  auto client = make_client();
  ASSERT_TRUE(client);
  Collector collector;
  Status st = client->get(server().http("/truncated"), collector);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Connection lost while reading the body");
  // The head and the seven bytes that did arrive have already been handed to the handler when the
  // error comes. A caller that stores the body must therefore judge it by the status and not by
  // what it received.
  ASSERT_TRUE(collector.head());
  EXPECT_EQ(collector.head()->content_length, 1000u);
  EXPECT_EQ(collector.text(), "partial");
}

TEST_F(WinHttpClientTest, HandlerErrorStopsTheTransferAndIsReturned) {
  auto client = make_client();
  ASSERT_TRUE(client);

  // A declared length far beyond anything wanted: the head is refused.
  struct RefuseHead final : self_update::ResponseHandler {
    Status on_head(const ResponseHead& head) override {
      declared = head.content_length;
      return std::unexpected(Error("too big"));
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
  // The number is 2 to the power of 40, which does not fit into 32 bits, so a length cut to that
  // width would be noticed.
  EXPECT_EQ(refuse.declared, 1'099'511'627'776u);

  struct StopAfterFirstPiece final : self_update::ResponseHandler {
    Status on_head(const ResponseHead&) override { return {}; }
    Status on_body(std::span<const std::uint8_t>) override {
      // Counts the calls: after the error is returned, none may follow, although nearly all of the
      // 50,000,000 bytes are still to come.
      ++pieces;
      return std::unexpected(Error("enough"));
    }
    int pieces = 0;
  } stop;
  st = client->get(server().http("/big/50000000"), stop);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "enough");
  EXPECT_EQ(stop.pieces, 1);
}

TEST_F(WinHttpClientTest, TotalTimeoutEndsStalledTransfers) {
  // The bound is what matters: a stalled server never ends these by itself.
  constexpr auto BOUND = std::chrono::seconds(5);
  HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto client = trusting_client(options);
  auto patient = trusting_client();  // 120 s, replaced per request below
  ASSERT_TRUE(client && patient);

  struct Case {
    std::string url;
    // Borrowed from the shared pointers above, which outlive the table.
    HttpClient* client;
    RequestOptions request;
    // The time the request is allowed, used as the lower bound: ending sooner would mean that
    // something other than the timeout stopped it.
    std::chrono::milliseconds budget;
    bool head;  // whether the head arrives before the time is up
  };
  const std::chrono::milliseconds client_budget(300);
  // The redirect case takes 4 * 150 = 600 ms in all, while each hop stays below the 300 ms budget.
  // A clock restarted at each hop would let it succeed.
  const Case cases[] = {
      {server().http("/stall-head"), client.get(), {}, client_budget, false},
      {server().http("/stall-body"), client.get(), {}, client_budget, true},
      {server().https("/stall-head"), client.get(), {}, client_budget, false},
      {server().https("/stall-body"), client.get(), {}, client_budget, true},
      {server().http("/stall-body"),
       patient.get(),
       {std::chrono::milliseconds(200)},
       std::chrono::milliseconds(200),
       true},
      // Four hops of 150 ms each: the budget runs through the redirects.
      {server().http("/slow-redirect/4"), client.get(), {}, client_budget, false},
  };
  for (const Case& c : cases) {
    const std::string input = c.url + " within " + std::to_string(c.budget.count()) + " ms";
    Collector collector;
    const auto start = Clock::now();
    Status st = c.client->get(c.url, collector, c.request);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(st) << input;
    EXPECT_EQ(st.error().message(), "Timeout was reached") << input;
    // Both bounds count: not before the budget is used up, and not so late that another limit
    // could have ended the transfer.
    EXPECT_GE(took, c.budget) << input;
    EXPECT_LT(took, BOUND) << input;
    // Where the head was delivered before the stall, it stays with the handler in spite of the
    // timeout.
    EXPECT_EQ(collector.head().has_value(), c.head) << input;
    if (c.head) {
      EXPECT_EQ(collector.text(), "partial") << input;
    }
  }
}

TEST_F(WinHttpClientTest, CancelEndsTransfersInProgressAndLaterOnes) {
  // Only the cancellation can end these before the 120 s timeout; 2 s is
  // far beyond "promptly" and far below anything else ending them.
  constexpr auto BOUND = std::chrono::seconds(2);
  auto client = trusting_client();
  ASSERT_TRUE(client);

  // Held through unique_ptr, because the threads keep references to these objects while the vector
  // grows and moves its elements. The collector could not be copied in any case, since it owns a
  // promise.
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
    // The status is written in this thread and may be read only after the join.
    t.thread = std::thread([&client, &t] { t.status = client->get(t.url, t.collector); });
    transfers.push_back(std::move(transfer));
  }
  // Waiting for the head proves that these transfers have reached their body. The others give no
  // such sign, which is why a fixed pause follows.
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

  const auto start = Clock::now();
  client->cancel();
  // All threads are joined before the first ASSERT. A fatal failure returns from the test at once,
  // and destroying a thread that is still joinable would end the whole process.
  for (const auto& t : transfers) t->thread.join();
  // The measured time includes the joins, so it covers the slowest of the four transfers.
  EXPECT_LT(Clock::now() - start, BOUND);
  for (const auto& t : transfers) {
    ASSERT_FALSE(t->status) << t->url;
    EXPECT_EQ(t->status.error().message(), "Transfer cancelled") << t->url;
    EXPECT_EQ(t->collector.head().has_value(), t->head) << t->url;
    if (t->head) {
      EXPECT_EQ(t->collector.text(), "partial") << t->url;
    }
  }

  Collector later;
  const auto later_start = Clock::now();
  // "/ok" normally answers at once, so this failure can only come from the earlier cancellation,
  // which stays in force for the client.
  Status st = client->get(server().http("/ok"), later);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Transfer cancelled");
  EXPECT_FALSE(later.head());
  EXPECT_LT(Clock::now() - later_start, BOUND);
}

TEST_F(WinHttpClientTest, ConcurrentRequestsShareOneClient) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  constexpr int THREADS = 4;
  // One element per thread, sized in advance, so no lock is needed. A failed request leaves an
  // empty string, which matches no digest.
  std::vector<std::string> digests(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      Collector collector;
      const std::string path = "/big/" + std::to_string(200'000 + i);
      // Threads 0 and 2 use HTTP, 1 and 3 HTTPS, so one client carries both kinds at the same
      // time. The different sizes give each thread its own digest, so bodies that got mixed up
      // would be detected.
      const std::string url = i % 2 == 0 ? server().http(path) : server().https(path);
      if (client->get(url, collector)) digests[static_cast<std::size_t>(i)] = collector.digest();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_EQ(digests[static_cast<std::size_t>(i)],
              sha256_hex("", 200'000 + static_cast<std::uint64_t>(i)))
        << "thread " << i;
  }
}

// Proxy settings of the process, set before its first WinHTTP call: wine's
// WinHTTP takes its default proxy from these variables, and reads them once.
// CTest runs this suite in a process of its own for that reason; run after
// the other suites, it finds the variables unread and skips.
class WinHttpProxyTest : public WinHttpClientTest {
 protected:
  static void SetUpTestSuite() {
    // Nothing is reported here: the inherited SetUp fails the test with the explanation.
    if (!route_server()) return;
    // The route server doubles as the proxy: it answers "/via-proxy" with
    // "proxied" when asked in proxy form, and refuses to tunnel (CONNECT).
    const std::wstring proxy = L"http://127.0.0.1:" + std::to_wstring(route_server()->http_port);
    for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"all_proxy"}) {
      SetEnvironmentVariableW(name, proxy.c_str());
    }
  }
  static void TearDownTestSuite() {
    for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"all_proxy"}) {
      // A null value removes the variable from the environment.
      SetEnvironmentVariableW(name, nullptr);
    }
  }
};

TEST_F(WinHttpProxyTest, LoopbackNeverGoesThroughAProxy) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  Collector probe;
  // The host cannot be resolved, so the answer "proxied" can only have come through the proxy.
  // Without this probe the checks below would pass even with no proxy in effect and prove nothing.
  Status via = client->get("http://updates.invalid/via-proxy", probe);
  if (!via || probe.text() != "proxied") {
    GTEST_SKIP() << "no proxy in effect (the probe gave "
                 << (via ? probe.text() : via.error().chain())
                 << "): WinHTTP takes its default proxy from http_proxy only under wine, and "
                    "only when set before its first use";
  }
  // The route answers according to the form of the request, so the same path that gave "proxied"
  // above must give "direct" when the server is contacted without the proxy.
  for (const std::string& url :
       {server().http("/via-proxy"), server().http("/via-proxy", "localhost")}) {
    Collector direct;
    Status st = client->get(url, direct);
    ASSERT_TRUE(st) << url << ": " << st.error().chain();
    EXPECT_EQ(direct.text(), "direct") << url;
  }
  // Through the proxy these would need a tunnel, which it refuses.
  for (const std::string& url : {server().https("/ok"), server().https("/ok", "localhost")}) {
    Collector direct;
    Status st = client->get(url, direct);
    ASSERT_TRUE(st) << url << ": " << st.error().chain();
    EXPECT_EQ(direct.text(), "hello") << url;
  }
}

}  // namespace
