// The WinHTTP client's certificate check on certificates alone, without a
// connection: those of the route server's test PKI (its CA, its HTTPS
// server's chain and the self-signed "untrusted" server certificate), read
// from the files the route server wrote.

#include "transport/winhttp/winhttp_server_trust.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/route_server_info.hpp"
#include "transport/root_certificates.hpp"

namespace self_update {
namespace {

using detail::RequestTrust;
using detail::ServerTrust;
using test_support::route_server;

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// The first certificate of `chain_pem` as a server presents it: a context
// whose store holds the rest of the chain it sent along.
Certificate presented(std::string_view chain_pem) {
  auto chain = detail::decode_pem_certificates(chain_pem);
  if (!chain) {
    ADD_FAILURE() << chain.error().chain();
    return nullptr;
  }
  HCERTSTORE sent =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (sent == nullptr) {
    ADD_FAILURE() << "CertOpenStore failed";
    return nullptr;
  }
  const CERT_CONTEXT* leaf = nullptr;
  for (std::size_t i = 0; i < chain->size(); ++i) {
    const auto& der = (*chain)[i];
    if (!CertAddEncodedCertificateToStore(sent, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                          i == 0 ? &leaf : nullptr)) {
      ADD_FAILURE() << "CertAddEncodedCertificateToStore failed";
    }
  }
  CertCloseStore(sent, 0);  // stays open as long as the leaf's context
  return Certificate(leaf);
}

// The PEM of the first certificate of `pem`, alone.
std::string first_certificate(const std::string& pem) {
  constexpr std::string_view END = "-----END CERTIFICATE-----";
  return pem.substr(0, pem.find(END) + END.size()) + "\n";
}

class ServerTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(route_server().has_value())
        << "no route server: run these tests through CTest, which starts one and names its "
           "info file in BRENQUIL_TEST_ROUTE_SERVER_INFO";
    auto trust = ServerTrust::from_pem(route_server()->ca_pem);
    ASSERT_TRUE(trust.has_value()) << trust.error().chain();
    test_ca_ = std::move(*trust);
    server_ = presented(route_server()->server_pem);
    untrusted_ = presented(route_server()->untrusted_pem);
    expired_ = presented(route_server()->expired_pem);
    ASSERT_TRUE(server_ && untrusted_ && expired_);
  }

  std::shared_ptr<const ServerTrust> test_ca_;  // the test CA as the only root
  Certificate server_;                          // issued by the test CA for localhost and 127.0.0.1
  Certificate untrusted_;                       // self-signed, for the same names
  Certificate expired_;                         // server_'s names, issued by the test CA, lapsed
};

TEST_F(ServerTrustTest, AcceptsAChainToOurRootThatNamesTheHost) {
  const Certificate leaf_alone = presented(first_certificate(route_server()->server_pem));
  ASSERT_TRUE(leaf_alone);
  for (const auto& [host, name] :
       {std::pair{L"localhost", "localhost"}, std::pair{L"127.0.0.1", "127.0.0.1"}}) {
    SCOPED_TRACE(name);
    const Status sent_with_ca = test_ca_->check(*server_, host);
    EXPECT_TRUE(sent_with_ca.has_value()) << sent_with_ca.error().chain();
    const Status sent_alone = test_ca_->check(*leaf_alone, host);
    EXPECT_TRUE(sent_alone.has_value()) << sent_alone.error().chain();
  }
}

// Each refusal's cause names its fault in our words, and carries the
// system's code for it, for diagnosis.
TEST_F(ServerTrustTest, RefusesOtherRootsOtherNamesAndLapsedCertificates) {
  auto built_in = ServerTrust::from_pem(detail::built_in_root_certificates_pem());
  ASSERT_TRUE(built_in.has_value()) << built_in.error().chain();
  const std::string not_trusted = "the server's certificate is not trusted";
  const std::string other_host = "the server's certificate is for another host";
  const std::string expired = "the server's certificate has expired or is not yet valid";
  struct Case {
    std::string name;
    const ServerTrust* trust;
    const CERT_CONTEXT* certificate;
    const wchar_t* host;
    std::string reason;
    HRESULT code;
  };
  const Case cases[] = {
      {"self-signed, not our root", test_ca_.get(), untrusted_.get(), L"localhost", not_trusted,
       CERT_E_UNTRUSTEDROOT},
      {"chain to a root not ours, though sent along", built_in->get(), server_.get(), L"localhost",
       not_trusted, CERT_E_UNTRUSTEDROOT},
      {"another name", test_ca_.get(), server_.get(), L"updates.example", other_host,
       CERT_E_CN_NO_MATCH},
      {"a name that only starts alike", test_ca_.get(), server_.get(), L"localhost.example",
       other_host, CERT_E_CN_NO_MATCH},
      {"another address", test_ca_.get(), server_.get(), L"127.0.0.2", other_host,
       CERT_E_CN_NO_MATCH},
      {"an IPv6 address", test_ca_.get(), server_.get(), L"::1", other_host, CERT_E_CN_NO_MATCH},
      {"outside its validity period", test_ca_.get(), expired_.get(), L"localhost", expired,
       CERT_E_EXPIRED},
      {"outside its validity period, by address", test_ca_.get(), expired_.get(), L"127.0.0.1",
       expired, CERT_E_EXPIRED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status st = c.trust->check(*c.certificate, c.host);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "Server certificate not trusted");
    const Error* cause = st.error().cause();
    ASSERT_NE(cause, nullptr) << st.error().chain();
    EXPECT_EQ(cause->message(), c.reason);
    EXPECT_EQ(cause->os_error().value(), static_cast<int>(c.code)) << st.error().chain();
  }
}

// WinHTTP may send a request again over a new connection; the new
// connection's certificate is checked in its own right.
TEST_F(ServerTrustTest, APositiveVerdictNeverCarriesOverToAnotherCertificate) {
  RequestTrust request(test_ca_, L"localhost");
  const Status first = request.check(*server_);
  ASSERT_TRUE(first.has_value()) << first.error().chain();
  const Status same_again = request.check(*server_);
  EXPECT_TRUE(same_again.has_value()) << same_again.error().chain();

  const Status second = request.check(*untrusted_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Server certificate not trusted");
  // A refused request stays refused, whatever comes next.
  const Status after = request.check(*server_);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "Server certificate not trusted");
}

TEST(ServerTrust, RootsMustBeCertificates) {
  const std::pair<std::string, std::string> cases[] = {
      {"no certificate here", "No trusted CA certificate given"},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "Cannot decode a trusted CA certificate"},
  };
  for (const auto& [pem, message] : cases) {
    SCOPED_TRACE(pem);
    const auto trust = ServerTrust::from_pem(pem);
    ASSERT_FALSE(trust.has_value());
    EXPECT_EQ(trust.error().message(), message);
  }
}

}  // namespace
}  // namespace self_update
