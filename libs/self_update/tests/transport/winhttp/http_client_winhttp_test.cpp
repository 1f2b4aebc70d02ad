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

namespace {

using self_update::HttpClientOptions;
using self_update::Status;
using self_update::test_support::Collector;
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

}  // namespace
