#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "self_update/testing/test_server.hpp"

namespace self_update::test_support {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test PKI: %s failed\n", what);
    std::abort();
  }
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "EVP_EC_gen");
  return key;
}

// Validity periods as fixed dates, not relative to the clock: whether a
// certificate is valid depends neither on when a test runs nor on how the
// clocks of the processes that make and check it agree.
struct Validity {
  std::time_t not_before;
  std::time_t not_after;
};
constexpr Validity CURRENT{946'684'800, 2'524'607'999};  // 2000-01-01 to 2049-12-31 (UTC)
constexpr Validity LAPSED{946'684'800, 978'307'199};     // 2000-01-01 to 2000-12-31

// Signs `cert` with `issuer_key` (P-256), signing again until both halves
// of the ECDSA signature, r and s, take their full 32 bytes. wine's
// certificate-chain engine refuses a signature with a shorter r or s (about
// one P-256 signature in 60; Windows and OpenSSL accept them), so without
// this the Windows build's trust tests under wine would fail now and then.
void sign_full_length(X509* cert, EVP_PKEY* issuer_key) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    require(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "X509_sign");
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* halves = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
    require(halves != nullptr, "d2i_ECDSA_SIG");
    const bool full = BN_num_bytes(ECDSA_SIG_get0_r(halves)) == 32 &&
                      BN_num_bytes(ECDSA_SIG_get0_s(halves)) == 32;
    ECDSA_SIG_free(halves);
    if (full) return;
  }
  require(false, "a full-length ECDSA signature");
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "X509V3_EXT_conf_nid");
  require(X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(ext);
}

// The names of a server certificate, unless another is asked for.
constexpr const char* LOOPBACK_NAMES = "DNS:localhost,IP:127.0.0.1";

// A certificate for `key`, named `common_name`, signed by `issuer_key`
// (issuer certificate `issuer`, or the new certificate itself when null); a
// server's for the subject alternative names `names`.
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                         bool is_ca, long serial, Validity validity = CURRENT,
                         const char* names = LOOPBACK_NAMES) {
  CertPtr cert(X509_new());
  require(cert != nullptr, "X509_new");
  X509* c = cert.get();
  require(X509_set_version(c, 2) == 1, "X509_set_version");
  require(ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1, "serial");
  require(ASN1_TIME_set(X509_getm_notBefore(c), validity.not_before) != nullptr, "notBefore");
  require(ASN1_TIME_set(X509_getm_notAfter(c), validity.not_after) != nullptr, "notAfter");
  require(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(c);
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                     0) == 1,
          "subject");
  X509* signer = issuer != nullptr ? issuer : c;
  require(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer");
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    add_extension(c, signer, NID_subject_alt_name, names);
  }
  sign_full_length(c, issuer_key);
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(
      bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "PEM_write_bio_PrivateKey");
  return bio_text(bio.get());
}

}  // namespace

TestPki make_test_pki() {
  const KeyPtr ca_key = new_key();
  const CertPtr ca =
      make_certificate(ca_key.get(), "Self-update test CA", nullptr, ca_key.get(), true, 1);
  const KeyPtr server_key = new_key();
  const CertPtr server =
      make_certificate(server_key.get(), "localhost", ca.get(), ca_key.get(), false, 2);
  const CertPtr lapsed =
      make_certificate(server_key.get(), "localhost", ca.get(), ca_key.get(), false, 4, LAPSED);
  const CertPtr other_host =
      make_certificate(server_key.get(), "updates.example", ca.get(), ca_key.get(), false, 5,
                       CURRENT, "DNS:updates.example");
  const KeyPtr rogue_key = new_key();
  const CertPtr rogue =
      make_certificate(rogue_key.get(), "localhost", nullptr, rogue_key.get(), false, 3);

  TestPki pki;
  pki.ca_pem = cert_pem(ca.get());
  pki.server = {cert_pem(server.get()) + pki.ca_pem, key_pem(server_key.get())};
  pki.untrusted_server = {cert_pem(rogue.get()), key_pem(rogue_key.get())};
  pki.expired_server = {cert_pem(lapsed.get()) + pki.ca_pem, key_pem(server_key.get())};
  pki.other_host_server = {cert_pem(other_host.get()) + pki.ca_pem, key_pem(server_key.get())};
  return pki;
}

}  // namespace self_update::test_support
