// SHA-256 and SHA-512 through the system's CNG (BCrypt) providers, which use
// the processor's SHA instructions where it has them.

// clang-format off
#include <windows.h>  // first: bcrypt.h relies on its types
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>

#include "base/fatal.hpp"
#include "digest/sha256.hpp"
#include "digest/sha512.hpp"
#include "sha_impl.hpp"

namespace digest {
namespace {

// The providers are part of every supported Windows and these calls fail only
// when the process is out of memory or the system is broken. The interface has
// no error to return, so the process stops, saying which call failed.
[[noreturn]] void fail(const char* call, NTSTATUS status) {
  char what[96];
  std::snprintf(what, sizeof what, "%s failed with status 0x%08lx", call,
                static_cast<unsigned long>(status));
  base::fatal_internal_error(what);
}

void check(NTSTATUS status, const char* call) {
  if (status < 0) fail(call, status);
}

// A provider is opened at its first use and kept for the life of the process:
// opening one is far dearer than a hash object, and the system releases it at
// exit.
BCRYPT_ALG_HANDLE open_provider(LPCWSTR algorithm) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  check(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0),
        "BCryptOpenAlgorithmProvider");
  return provider;
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_SHA256_ALGORITHM);
  return provider;
}

BCRYPT_ALG_HANDLE sha512_provider() {
  static const BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_SHA512_ALGORITHM);
  return provider;
}

// One message's hash object; the system allocates its memory.
class HashObject {
 public:
  explicit HashObject(BCRYPT_ALG_HANDLE provider) {
    check(BCryptCreateHash(provider, &handle_, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
  }
  ~HashObject() { BCryptDestroyHash(handle_); }
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;

  void update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes a 32-bit length.
    constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;
    while (!bytes.empty()) {
      const std::size_t piece = std::min(bytes.size(), MAX_PIECE);
      // The input is only read, whatever the parameter's type says.
      check(BCryptHashData(handle_, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(piece), 0),
            "BCryptHashData");
      bytes = bytes.subspan(piece);
    }
  }

  template <std::size_t SIZE>
  std::array<std::uint8_t, SIZE> finish() {
    std::array<std::uint8_t, SIZE> out{};
    check(BCryptFinishHash(handle_, out.data(), static_cast<ULONG>(SIZE), 0), "BCryptFinishHash");
    return out;
  }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

// The hash object of one message, on the provider of the digest's size.
template <std::size_t N, BCRYPT_ALG_HANDLE (*PROVIDER)()>
struct BcryptHash {
  HashObject hash{PROVIDER()};
  void update(std::span<const std::uint8_t> bytes) { hash.update(bytes); }
  std::array<std::uint8_t, N> finish() { return hash.finish<N>(); }
};

template <>
struct ShaState<SHA256_DIGEST_SIZE> : BcryptHash<SHA256_DIGEST_SIZE, sha256_provider> {};
template <>
struct ShaState<SHA512_DIGEST_SIZE> : BcryptHash<SHA512_DIGEST_SIZE, sha512_provider> {};

template class Sha<SHA256_DIGEST_SIZE>;
template class Sha<SHA512_DIGEST_SIZE>;

}  // namespace digest
