#include "transport/curl/http_client_curl.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "self_update/http_client.hpp"
#include "self_update/testing/test_server.hpp"
#include "transport/curl/curl_api.hpp"

namespace {

using self_update::HttpClient;
using self_update::HttpClientOptions;
using self_update::ResponseHead;
using self_update::Status;
using self_update::test_support::make_test_pki;
using self_update::test_support::TestPki;
using self_update::test_support::TestRequest;
using self_update::test_support::TestResponse;
using self_update::test_support::TestServer;
using ::testing::HasSubstr;

// Keeps the head and hashes the body.
class Collector final : public self_update::ResponseHandler {
 public:
  Status on_head(const ResponseHead& head) override {
    EXPECT_FALSE(head_.has_value()) << "a second head";
    head_ = head;
    return {};
  }
  Status on_body(std::span<const std::uint8_t> piece) override {
    EXPECT_FALSE(piece.empty());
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
  EXPECT_EXIT(
      {
        const bool before = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr;
        const bool made = self_update::make_http_client({}).has_value();
        const bool after = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr;
        std::exit(!before && made && after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(make_test_pki()); }
  static void TearDownTestSuite() { pki_.reset(); }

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
  TestServer lapsed([](const TestRequest&) { return body_response("stale"); },
                    pki_->expired_server);
  TestServer elsewhere([](const TestRequest&) { return body_response("misnamed"); },
                       pki_->other_host_server);
  auto client = trusting_client();
  ASSERT_TRUE(client);

  for (const char* host : {"127.0.0.1", "localhost"}) {
    Collector ok;
    Status st = client->get(good.url("/", host), ok);
    ASSERT_TRUE(st) << host << ": " << st.error().chain();
    EXPECT_EQ(ok.text(), "secure") << host;
  }

  // The chain names the fault in libcurl's words.
  const std::pair<TestServer*, const char*> refusals[] = {
      {&rogue, "SSL certificate problem: self-signed certificate"},
      {&lapsed, "SSL certificate problem: certificate has expired"},
      {&elsewhere, "SSL: no alternative certificate subject name matches target host name"},
  };
  for (const auto& [refusing, fault] : refusals) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
      SCOPED_TRACE(refusing->url("/", host));
      Collector refused;
      Status st = client->get(refusing->url("/", host), refused);
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().chain(), HasSubstr(fault));
      EXPECT_FALSE(refused.head());
    }
    EXPECT_TRUE(refusing->requests().empty()) << "no request is sent over an unverified connection";
  }
}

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

// An HTTPS proxy from the environment is the machine's setting, often with
// an authority of its own: its certificate is checked against libcurl's
// default store, not against the roots origins are checked against. Here
// the client trusts the test CA for origins, and the proxy presents a
// certificate of the test CA, which no system store holds.
TEST_F(HttpsTest, AnHttpsProxyIsNotCheckedAgainstTheOriginsRoots) {
  TestServer proxy(
      [](const TestRequest& request) {
        return body_response(request.target.starts_with("http://") ? "proxied" : "direct");
      },
      pki_->server);
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto client = trusting_client();
  ASSERT_TRUE(client);
  Collector refused;
  Status st = client->get("http://updates.invalid/via-proxy", refused);
  ::unsetenv("http_proxy");
  ASSERT_FALSE(st) << "proxied through a proxy trusted for the origin's roots: " << refused.text();
  EXPECT_THAT(st.error().chain(), HasSubstr("SSL certificate problem"));
  EXPECT_EQ(st.error().kind(), self_update::ErrorKind::no_response);
  EXPECT_TRUE(proxy.requests().empty());
}

// The options the client sets on libcurl's transfers, recorded on their way
// (only those this test looks at).
std::mutex recorded_mutex;
std::vector<std::pair<CURLoption, long>> recorded_options;  // guarded by recorded_mutex
decltype(&::curl_easy_setopt) real_setopt = nullptr;

CURLcode recording_setopt(CURL* easy, CURLoption option, ...) {
  std::va_list args;
  va_start(args, option);
  CURLcode rc = CURLE_OK;
  // The argument's type follows from the option's number.
  long recorded = 0;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    recorded = va_arg(args, long);
    rc = real_setopt(easy, option, recorded);
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    void* value = va_arg(args, void*);
    recorded = value != nullptr;
    rc = real_setopt(easy, option, value);
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real_setopt(easy, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real_setopt(easy, option, va_arg(args, curl_off_t));
  } else {
    void* value = va_arg(args, void*);
    recorded = value != nullptr;
    rc = real_setopt(easy, option, value);
  }
  va_end(args);
  const std::lock_guard lock(recorded_mutex);
  recorded_options.emplace_back(option, recorded);
  return rc;
}

// TLS 1.2 at least, for a proxy as for the origin; the built-in roots (or
// the override) for the origin only, the proxy keeping libcurl's default
// store. The system's TLS library refuses older versions by itself, so the
// option is checked where it is set. The same options show our User-Agent,
// and no encoding asked for (nor decoded).
TEST_F(HttpsTest, ProxyAndOriginBothGetTls12AtLeastAndOnlyTheOriginGetsOurRoots) {
  auto api = self_update::detail::curl_api();
  ASSERT_TRUE(api.has_value()) << api.error().chain();
  auto recording = std::make_shared<self_update::detail::CurlApi>(**api);
  real_setopt = (*api)->easy_setopt;
  recording->easy_setopt = &recording_setopt;
  TestServer server([](const TestRequest&) { return body_response("secure"); }, pki_->server);

  for (const bool override_roots : {false, true}) {
    SCOPED_TRACE(override_roots ? "with the override" : "with the built-in roots");
    HttpClientOptions options;
    if (override_roots) options.ca_pem_override = pki_->ca_pem;
    auto client = self_update::detail::make_curl_http_client(recording, options);
    ASSERT_TRUE(client.has_value());
    {
      const std::lock_guard lock(recorded_mutex);
      recorded_options.clear();
    }
    Collector collector;
    // Only the override trusts the test CA.
    const Status st = (*client)->get(server.url("/"), collector);
    EXPECT_EQ(st.has_value(), override_roots);
    const std::lock_guard lock(recorded_mutex);
    const auto value_of = [](CURLoption option) -> std::optional<long> {
      const auto found =
          std::ranges::find(recorded_options, option, &std::pair<CURLoption, long>::first);
      if (found == recorded_options.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(value_of(CURLOPT_SSLVERSION), static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    EXPECT_EQ(value_of(CURLOPT_PROXY_SSLVERSION), static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    EXPECT_EQ(value_of(CURLOPT_PROXY_SSL_VERIFYPEER), 1L);
    EXPECT_EQ(value_of(CURLOPT_PROXY_SSL_VERIFYHOST), 2L);
    EXPECT_EQ(value_of(CURLOPT_CAINFO_BLOB), 1L) << "the origin's roots";
    // Our User-Agent; no encoding asked for, none decoded.
    EXPECT_EQ(value_of(CURLOPT_USERAGENT), 1L);
    EXPECT_EQ(value_of(CURLOPT_ACCEPT_ENCODING), std::nullopt);
    EXPECT_EQ(value_of(CURLOPT_HTTP_CONTENT_DECODING), 0L);
    for (const CURLoption untouched :
         {CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH, CURLOPT_PROXY_CAINFO_BLOB}) {
      EXPECT_EQ(value_of(untouched), std::nullopt) << "proxy option " << untouched;
    }
  }
}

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
  EXPECT_THAT(st.error().message(), HasSubstr("onnect"));
  EXPECT_FALSE(collector.head());
}

}  // namespace
