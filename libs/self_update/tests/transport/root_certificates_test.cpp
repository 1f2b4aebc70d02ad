// The built-in root certificates: exactly the certificates of the package's
// files, in file-name order, each one parseable; and libcurl is handed these
// and nothing of the system's store.

#include "transport/root_certificates.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/curl/curl_api.hpp"

namespace self_update {
namespace {

using Der = std::vector<unsigned char>;

// The DER encodings of the PEM certificates in `pem`, in order; fails the
// test on anything that is not a certificate.
std::vector<Der> parse_pem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::vector<Der> certificates;
  for (;;) {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!certificate) break;
    const int size = i2d_X509(certificate.get(), nullptr);
    Der der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509(certificate.get(), &out);
    certificates.push_back(std::move(der));
  }
  // Only the end of the text may stop the loop.
  EXPECT_EQ(BIO_pending(bio.get()), 0) << "unparsed text after certificate " << certificates.size();
  return certificates;
}

TEST(BuiltInRootCertificates, AreTheCertificatesOfThePackageFilesInNameOrder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(BRENQUIL_ROOT_CERTIFICATES_DIR)) {
    if (entry.path().extension() == ".crt") files.push_back(entry.path());
  }
  std::ranges::sort(files, {}, [](const auto& path) { return path.filename().string(); });
  std::vector<Der> expected;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::vector<Der> in_file = parse_pem(text);
    EXPECT_EQ(in_file.size(), 1u) << file;
    std::ranges::move(in_file, std::back_inserter(expected));
  }

  const std::vector<Der> built_in = parse_pem(detail::built_in_root_certificates_pem());
  EXPECT_FALSE(built_in.empty());
  EXPECT_EQ(built_in.size(), files.size());
  EXPECT_TRUE(built_in == expected);
}

// What a handle was given, recorded by a stand-in for curl_easy_setopt.
struct Recorded {
  int cainfo = 0;  // times set to null; a path counts as -1
  int capath = 0;
  std::string blob;
};
Recorded recorded;

CURLcode record_setopt(CURL* /*easy*/, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  switch (option) {
    case CURLOPT_CAINFO:
      recorded.cainfo += va_arg(args, char*) == nullptr ? 1 : -1;
      break;
    case CURLOPT_CAPATH:
      recorded.capath += va_arg(args, char*) == nullptr ? 1 : -1;
      break;
    case CURLOPT_CAINFO_BLOB: {
      const auto* blob = va_arg(args, curl_blob*);
      recorded.blob.assign(static_cast<const char*>(blob->data), blob->len);
      break;
    }
    default:
      break;
  }
  va_end(args);
  return CURLE_OK;
}

TEST(BuiltInRootCertificates, AreLibcurlsOnlyTrustAnchorsByDefault) {
  detail::CurlApi api;
  api.easy_setopt = &record_setopt;
  recorded = {};
  ASSERT_EQ(detail::apply_tls_defaults(api, nullptr), CURLE_OK);
  EXPECT_EQ(recorded.cainfo, 1) << "the default CA file is cleared";
  EXPECT_EQ(recorded.capath, 1) << "the default CA folder is cleared";
  EXPECT_TRUE(recorded.blob == detail::built_in_root_certificates_pem());
}

}  // namespace
}  // namespace self_update
