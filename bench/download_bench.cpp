// End-to-end update download over loopback, for comparison with the curl
// command-line tool (see download_compare.sh).
//
//   download_bench serve <bytes> [chunked]
//     Serves <bytes> of generated data at /update.bin on 127.0.0.1, with a
//     Content-Length (or chunked), and prints one line:
//     "<url> <sha256> <signature_hex> <public_key_hex>". Runs until its
//     standard input closes.
//   download_bench fetch <url> <sha256> <signature_hex> <public_key_hex>
//     Runs download_and_verify once and prints to standard error the peak
//     resident set size before and after it, in KiB.

#include <openssl/evp.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "digest/hex.hpp"
#include "download.hpp"
#include "self_update/http_client.hpp"
#include "self_update/line_sink.hpp"
#include "self_update/testing/executable_header.hpp"
#include "self_update/testing/test_server.hpp"

namespace {

class StdoutSink final : public self_update::LineSink {
 public:
  void out(std::string_view line) override { std::cout << line << '\n'; }
  void err(std::string_view line) override { std::cerr << line << '\n'; }
};

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int serve(std::uint64_t size, bool chunked) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::vector<std::uint8_t> public_key(32);
  std::size_t public_size = public_key.size();
  EVP_PKEY_get_raw_public_key(key, public_key.data(), &public_size);

  // A build of 0.2.0 for this platform of `size` bytes: its header and
  // marker, then the pattern.
  const std::string build = self_update::test_support::native_build("0.2.0");
  const std::uint64_t generated = size - build.size();
  const std::string digest_text = self_update::test_support::pattern_sha256_hex(generated, build);
  std::vector<std::uint8_t> signature(64);
  std::size_t signature_size = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, signature.data(), &signature_size,
                 reinterpret_cast<const unsigned char*>(digest_text.data()), digest_text.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);

  self_update::test_support::TestServer server([&build, generated, chunked](const auto&) {
    self_update::test_support::TestResponse response;
    response.body = build;
    response.generated_bytes = generated;
    response.chunked = chunked;
    return response;
  });
  std::cout << server.url("/update.bin") << ' ' << digest_text << ' ' << digest::to_hex(signature)
            << ' ' << digest::to_hex(public_key) << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int fetch(const std::string& url, const std::string& sha256, const std::string& signature,
          const std::string& key) {
  const long before = peak_rss_kib();
  auto client = self_update::make_http_client({});
  if (!client) {
    std::cerr << client.error().chain() << '\n';
    return 1;
  }
  self_update::UpdateMetadata meta;
  meta.version_available = "0.2.0";
  meta.download_url = url;
  meta.sha256 = sha256;
  meta.signature_hex = signature;
  StdoutSink sink;
  auto bytes = self_update::download_and_verify(**client, meta, key, sink);
  const long after = peak_rss_kib();
  std::cerr << "peak RSS before " << before << " KiB, after " << after << " KiB, increase "
            << (after - before) << " KiB\n";
  if (!bytes) {
    std::cerr << bytes.error().chain() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "serve") {
    return serve(std::stoull(args[1]), args.size() > 2 && args[2] == "chunked");
  }
  if (args.size() == 5 && args[0] == "fetch") return fetch(args[1], args[2], args[3], args[4]);
  std::cerr << "usage: download_bench serve <bytes> [chunked] | fetch <url> <sha256> <sig> <key>\n";
  return 2;
}
