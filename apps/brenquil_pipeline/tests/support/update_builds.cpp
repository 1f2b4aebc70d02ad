#include "support/update_builds.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "digest/sha256.hpp"

namespace brenquil::testing {
namespace {

// Replaces every occurrence of `from` in `bytes` by `to`, of the same
// length; there must be one at least (the compiler may keep a literal twice).
void replace_all(std::string& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  for (; at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
  }
}

}  // namespace

std::string make_build(const std::string& exe, const std::string& built_in_key,
                       const std::string& version,
                       const self_update::test_support::SigningKey& key) {
  std::ifstream in(exe, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  replace_all(bytes, built_in_key, key.public_hex());
  replace_all(bytes, std::string("BRENQUIL_BUILD_VERSION=0.1.0") + '\0',
              "BRENQUIL_BUILD_VERSION=" + version + '\0');
  return bytes;
}

std::string signed_announcement(const std::string& build, const std::string& url,
                                const std::string& version,
                                const self_update::test_support::SigningKey& key) {
  const std::string digest = digest::sha256_hex(build);
  return R"({"version_available":")" + version + R"(","download_url":")" + url + R"(","sha256":")" +
         digest + R"(","signature_hex":")" + key.sign_hex(digest) + R"("})";
}

}  // namespace brenquil::testing
