// SHA-256 and SHA-512 on top of libcrypto, linked statically.

// The low-level SHA functions run the same accelerated block code as the EVP
// interface without its first-use cost (loading the configuration and the
// provider tables, over a millisecond), which every `audit` run would pay.
// Not SHA256() / SHA512() for one pass either: in this library version they
// go through the EVP interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "digest/sha256.hpp"
#include "digest/sha512.hpp"
#include "sha_impl.hpp"

namespace digest {
namespace {

// One message's context of one of libcrypto's SHA functions.
template <class Context, int (*INIT)(Context*), int (*UPDATE)(Context*, const void*, std::size_t),
          int (*FINAL)(unsigned char*, Context*), std::size_t N>
struct LibcryptoHash {
  Context ctx{};
  LibcryptoHash() { INIT(&ctx); }
  void update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) UPDATE(&ctx, bytes.data(), bytes.size());
  }
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> out{};
    FINAL(out.data(), &ctx);
    return out;
  }
};

}  // namespace

template <>
struct ShaState<SHA256_DIGEST_SIZE>
    : LibcryptoHash<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, SHA256_DIGEST_SIZE> {};
template <>
struct ShaState<SHA512_DIGEST_SIZE>
    : LibcryptoHash<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, SHA512_DIGEST_SIZE> {};

template class Sha<SHA256_DIGEST_SIZE>;
template class Sha<SHA512_DIGEST_SIZE>;

}  // namespace digest
