// Network tests of what is WinHTTP's own in its client: its texts for the
// failures a library names, and the certificate check against our roots
// seen from the outside. What both clients do alike is in
// http_client_contract_test.cpp. The server side is the native route server
// (tests/support/route_server_main.cpp), started by CTest around this
// program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "self_update/http_client.hpp"
#include "transport/route_server_fixture.hpp"
#include "transport/winhttp/winhttp_request.hpp"

namespace {

using self_update::HttpClientOptions;
using self_update::Status;
using self_update::test_support::Collector;
using self_update::test_support::route_server_port;
using self_update::test_support::RouteServer;

class WinHttpClientTest : public self_update::test_support::RouteServerTest {};

TEST_F(WinHttpClientTest, TrustsOnlyTheGivenAuthority) {
  auto client = trusting_client();
  ASSERT_TRUE(client);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Collector ok;
    Status st = client->get(server().https("/ok", host), ok);
    ASSERT_TRUE(st) << host << ": " << st.error().chain();
    EXPECT_EQ(ok.text(), "hello") << host;
  }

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

// Whether WinHTTP's own check refuses a certificate (a lapsed one, another
// host's name) or ours does (a root not ours, an address the certificate
// does not name), the refusal has our message and its cause names the fault
// in our words.
TEST_F(WinHttpClientTest, RefusedCertificatesNameTheirFault) {
  const int expired_port = route_server_port("expired_port");
  const int other_host_port = route_server_port("other_host_port");
  ASSERT_NE(expired_port, 0);
  ASSERT_NE(other_host_port, 0);
  struct Case {
    int port;
    const char* reason;
  };
  const Case cases[] = {
      {server().untrusted_port, "the server's certificate is not trusted"},
      {expired_port, "the server's certificate has expired or is not yet valid"},
      {other_host_port, "the server's certificate is for another host"},
  };
  auto client = trusting_client();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
      const std::string url = RouteServer::url("https", host, c.port, "/ok");
      SCOPED_TRACE(url);
      Collector refused;
      Status st = client->get(url, refused);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), "Server certificate not trusted");
      ASSERT_NE(st.error().cause(), nullptr) << st.error().chain();
      EXPECT_EQ(st.error().cause()->message(), c.reason) << st.error().chain();
      EXPECT_FALSE(refused.head());
    }
  }
}

TEST_F(WinHttpClientTest, WithoutTheOverrideOnlyTheBuiltInRootsAreTrusted) {
  // The test CA is in no public root set. The refusal is our own chain
  // check's (WinHTTP's, under wine, would read "TLS handshake failed").
  auto client = make_client();
  ASSERT_TRUE(client);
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

// WinHTTP is asked for no accepted types: no Accept field at all.
TEST_F(WinHttpClientTest, SendsNoAcceptField) {
  auto client = make_client();
  ASSERT_TRUE(client);
  Collector headers;
  ASSERT_TRUE(client->get(server().http("/headers"), headers));
  EXPECT_EQ(headers.text().find("accept\n"), std::string::npos) << headers.text();
}

TEST_F(WinHttpClientTest, BodyCutShortIsAnError) {
  auto client = make_client();
  ASSERT_TRUE(client);
  Collector collector;
  Status st = client->get(server().http("/truncated"), collector);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Connection lost while reading the body");
  ASSERT_TRUE(collector.head());
  EXPECT_EQ(collector.head()->content_length, 1000u);
  EXPECT_EQ(collector.text(), "partial");
}

// What a WinHTTP that refuses a certificate itself reports: a failure code
// of its own, or a generic TLS failure whose SECURE_FAILURE flags say why.
// The refusal names the fault in our words; without a flag it stays a
// failed handshake.
TEST(WinHttpTransferError, NamesTheCertificateFaultsWinHttpReports) {
  struct Case {
    DWORD code;
    DWORD flags;
    const char* message;
    const char* reason;  // the cause's message, for a refused certificate
  };
  const char* const untrusted = "Server certificate not trusted";
  const Case cases[] = {
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0, untrusted,
       "the server's certificate has expired or is not yet valid"},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, untrusted,
       "the server's certificate is for another host"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, 0, untrusted, "the server's certificate is not trusted"},
      {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, 0, untrusted,
       "the server's certificate is not for TLS server authentication"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, untrusted,
       "the server's certificate has expired or is not yet valid"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
       WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       untrusted, "the server's certificate is for another host"},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, untrusted,
       "the server's certificate has been revoked"},
      {ERROR_WINHTTP_SECURE_FAILURE, 0, "TLS handshake failed", nullptr},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR,
       "TLS handshake failed", nullptr},
      {ERROR_WINHTTP_TIMEOUT, 0, "Timeout was reached", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << ", flags 0x" << std::hex << c.flags);
    const self_update::Error error = self_update::detail::transfer_error(c.code, c.flags, false);
    EXPECT_EQ(error.message(), c.message);
    if (c.reason == nullptr) {
      EXPECT_EQ(error.os_error().value(), static_cast<int>(c.code));
      continue;
    }
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->message(), c.reason);
    EXPECT_EQ(error.cause()->os_error().value(), static_cast<int>(c.code));
  }
}

}  // namespace
