#pragma once

// The server certificate check of the WinHTTP client, against our own trust
// anchors only: the built-in root certificates (root_certificates.hpp) or
// the test override in their place, never the system's store.
//
// WinHTTP itself is told to accept a root it does not know (ours are not in
// the system's store), a lapsed certificate and another name: this check is
// the verdict on all of them. The client asks it about the certificate of
// every connection a request uses, before anything that arrived over that
// connection is used. Kept apart from the client so that it is tested
// offline, on certificates alone.

#include <windows.h>
// windows.h first: wincrypt.h depends on it.
#include <wincrypt.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "self_update/error.hpp"

namespace self_update::detail {

// The message of every refusal of a server's certificate. Its cause says
// why, in one of the texts below, and carries the system's error code for
// the fault.
inline constexpr const char* UNTRUSTED_SERVER = "Server certificate not trusted";

inline constexpr const char* CERTIFICATE_EXPIRED =
    "the server's certificate has expired or is not yet valid";
inline constexpr const char* CERTIFICATE_NOT_TRUSTED = "the server's certificate is not trusted";
inline constexpr const char* CERTIFICATE_OTHER_HOST =
    "the server's certificate is for another host";
inline constexpr const char* CERTIFICATE_BAD_SIGNATURE =
    "the server's certificate chain has an invalid signature";
inline constexpr const char* CERTIFICATE_REVOKED = "the server's certificate has been revoked";
inline constexpr const char* CERTIFICATE_REVOCATION_UNKNOWN =
    "the server's certificate could not be checked for revocation";
inline constexpr const char* CERTIFICATE_WRONG_USAGE =
    "the server's certificate is not for TLS server authentication";
inline constexpr const char* CERTIFICATE_BAD_CONSTRAINTS =
    "the server's certificate chain violates its basic constraints";
inline constexpr const char* CERTIFICATE_INVALID = "the server's certificate is invalid";
inline constexpr const char* CERTIFICATE_UNREADABLE = "the server's certificate could not be read";
inline constexpr const char* CERTIFICATE_REFUSED = "the server's certificate was refused";

// The refusal UNTRUSTED_SERVER whose cause is `reason` (one of the texts
// above) with the system's `os_error`.
inline Error untrusted_server(const char* reason, std::error_code os_error) {
  return Error(UNTRUSTED_SERVER, Error(reason, os_error));
}

using Der = std::vector<std::uint8_t>;  // one DER-encoded certificate

// True for a host, as the client connects to it, written as an IP address:
// the URL parser admits dotted-decimal IPv4 and bracketed IPv6 only, and the
// brackets are gone here.
bool is_ip_address(std::wstring_view host);

// The certificates of a PEM text, DER-encoded, in order; text outside the
// BEGIN/END CERTIFICATE blocks is skipped. Errors: "No trusted CA certificate
// given" when there is none, "Cannot decode a trusted CA certificate" (with
// the system's error) when a block does not decode to a certificate.
[[nodiscard]] Result<std::vector<Der>> decode_pem_certificates(std::string_view pem);

// A set of trust anchors and the chain engine whose exclusive roots they
// are, so that no store of the system can supply a path that ends elsewhere.
// Immutable once made; `check` may be called from any number of threads at
// once.
class ServerTrust {
  struct Handles;
  struct Made {};  // only from_pem makes one

 public:
  // Trusts exactly the certificates of `pem` as roots. Errors: those of
  // decode_pem_certificates, and "Cannot set up the certificate check" (with
  // the system's error) when the system refuses the store or the engine.
  [[nodiscard]] static Result<std::shared_ptr<const ServerTrust>> from_pem(std::string_view pem);

  ServerTrust(Made, std::vector<Der> roots, std::unique_ptr<Handles> handles);
  ~ServerTrust();
  ServerTrust(const ServerTrust&) = delete;
  ServerTrust& operator=(const ServerTrust&) = delete;

  // Checks the certificate a server presented, with the certificates it
  // sent along (the context's store), for `host` as the client connected to
  // it (an IPv6 address without brackets). Accepted when the engine builds
  // exactly one simple chain, ending in one of our roots (compared byte for
  // byte), without any fault (validity, signatures, constraints, usage for
  // TLS server authentication), and the certificate names `host`: a name by
  // the system's SSL policy, an IP address among its subject alternative
  // names. Nothing is fetched from the network. Every refusal is
  // untrusted_server(): CERTIFICATE_EXPIRED with CERT_E_EXPIRED for a
  // certificate outside its validity period, CERTIFICATE_NOT_TRUSTED with
  // CERT_E_UNTRUSTEDROOT for a chain to another root (CERT_E_CHAINING for
  // one that is no single chain), CERTIFICATE_OTHER_HOST with
  // CERT_E_CN_NO_MATCH for a certificate that does not name `host`, and so
  // on for the other faults of the chain.
  [[nodiscard]] Status check(const CERT_CONTEXT& presented, std::wstring_view host) const;

 private:
  const std::vector<Der> roots_;
  const std::unique_ptr<Handles> handles_;
};

// The trust verdicts of one request to one host. WinHTTP may send a request
// again over a new connection (when a kept-alive one is reset), so each
// connection's certificate is checked, not the request's first one only.
// Thread-safe: WinHTTP's notifications and the requesting thread both ask.
class RequestTrust {
 public:
  RequestTrust(std::shared_ptr<const ServerTrust> trust, std::wstring host);

  // The verdict for the certificate a connection of this request presented.
  // A certificate byte for byte the same as the last one accepted keeps
  // that verdict; any other is checked afresh, so a positive verdict never
  // carries over to another certificate. Once one is refused, the request
  // is refused for good: every later call returns that refusal, whatever
  // the certificate.
  [[nodiscard]] Status check(const CERT_CONTEXT& presented);

 private:
  const std::shared_ptr<const ServerTrust> trust_;
  const std::wstring host_;
  std::mutex mutex_;
  std::optional<Der> accepted_;   // guarded by mutex_
  std::optional<Error> refused_;  // guarded by mutex_
};

}  // namespace self_update::detail
