#include "transport/winhttp/winhttp_server_trust.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <system_error>
#include <utility>

#include "transport/url.hpp"

namespace self_update::detail {
namespace {

// Local to this file through the unnamed namespace. winhttp_request.hpp declares a function of the
// same name and parameters in the enclosing namespace, so including it here would make the calls
// ambiguous.
std::error_code windows_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// Our words for the fault the system's chain or policy error `code` names.
const char* refusal_reason(DWORD code) {
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_EXPIRED:
      return CERTIFICATE_EXPIRED;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      return CERTIFICATE_NOT_TRUSTED;
    case CERT_E_CN_NO_MATCH:
      return CERTIFICATE_OTHER_HOST;
    case TRUST_E_CERT_SIGNATURE:
      return CERTIFICATE_BAD_SIGNATURE;
    case CRYPT_E_REVOKED:
      return CERTIFICATE_REVOKED;
    case CERT_E_WRONG_USAGE:
      return CERTIFICATE_WRONG_USAGE;
    case TRUST_E_BASIC_CONSTRAINTS:
      return CERTIFICATE_BAD_CONSTRAINTS;
    default:
      return CERTIFICATE_REFUSED;
  }
}

std::unexpected<Error> untrusted(DWORD code) {
  return std::unexpected(untrusted_server(refusal_reason(code), windows_error(code)));
}

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

std::span<const std::uint8_t> encoded(const CERT_CONTEXT& certificate) {
  return {certificate.pbCertEncoded, certificate.cbCertEncoded};
}

// The system's error code for the first fault found in a chain's trust
// status, as the cause of a refusal: it tells an expired certificate from
// a bad signature or a root that is not ours.
DWORD chain_status_error(DWORD status) {
  // The order is the priority when several faults are set, since the first match wins: a
  // certificate that is both expired and under an unknown root is reported as CERT_E_EXPIRED. A
  // status with none of these bits ends as TRUST_E_FAIL.
  constexpr std::pair<DWORD, HRESULT> FAULTS[] = {
      {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
      {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
      {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
      {CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING},
  };
  for (const auto& [flag, error] : FAULTS) {
    if ((status & flag) != 0) return static_cast<DWORD>(error);
  }
  return static_cast<DWORD>(TRUST_E_FAIL);
}

// Whether `certificate` names the IP address `host` among its subject
// alternative names. (The system's name check is not used for addresses:
// some implementations of it, wine's among them, match DNS names only.)
bool names_address(const CERT_CONTEXT& certificate, std::wstring_view host) {
  const CERT_INFO& info = *certificate.pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  // With CRYPT_DECODE_ALLOC_FLAG the system allocates the result and writes its address into
  // `names`. That memory must go back through LocalFree, which is why the loop below ends through
  // `found` instead of returning early.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS) continue;
    const std::string text =
        address_text(std::span<const std::uint8_t>(entry.IPAddress.pbData, entry.IPAddress.cbData));
    // The comparison is by text, so `host` must be spelled the way `address_text` writes the
    // address. An entry it turns into an empty text never matches, not even an empty host.
    found = !text.empty() && std::ranges::equal(text, host);
  }
  LocalFree(names);
  return found;
}

}  // namespace

bool is_ip_address(std::wstring_view host) {
  return host.find(L':') != std::wstring_view::npos ||
         std::ranges::all_of(host, [](wchar_t c) { return c == L'.' || (c >= L'0' && c <= L'9'); });
}

Result<std::vector<Der>> decode_pem_certificates(std::string_view pem) {
  constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view END = "-----END CERTIFICATE-----";
  const auto undecodable = [](DWORD code) {
    return std::unexpected(Error("Cannot decode a trusted CA certificate", windows_error(code)));
  };
  std::vector<Der> certificates;
  for (std::size_t at = pem.find(BEGIN); at != std::string_view::npos; at = pem.find(BEGIN, at)) {
    const std::size_t end = pem.find(END, at);
    // A block without its end line stops the scan but keeps the certificates already decoded; if
    // there are none, the empty check after the loop reports it.
    if (end == std::string_view::npos) break;
    const std::string_view block = pem.substr(at, end + END.size() - at);
    DWORD size = 0;
    // The first call, without a buffer, only asks for the size needed; the second decodes and sets
    // `size` to the bytes written, to which the buffer is then cut.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      return undecodable(GetLastError());
    }
    Der der(size);
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      return undecodable(GetLastError());
    }
    der.resize(size);
    // The context is made only to prove that the bytes parse as a certificate, and is released at
    // once. Valid base64 of something else therefore fails the whole list instead of becoming a
    // root.
    const Certificate parsed(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
    if (!parsed) return undecodable(GetLastError());
    certificates.push_back(std::move(der));
    at = end + END.size();
  }
  if (certificates.empty()) return std::unexpected(Error("No trusted CA certificate given"));
  return certificates;
}

// The store of the roots and the engine that trusts them alone.
struct ServerTrust::Handles {
  HCERTSTORE anchors = nullptr;
  HCERTCHAINENGINE engine = nullptr;

  // Either member may still be null when setup stopped halfway. The engine goes first because it
  // was configured with the store.
  ~Handles() {
    if (engine != nullptr) CertFreeCertificateChainEngine(engine);
    if (anchors != nullptr) CertCloseStore(anchors, 0);
  }
};

ServerTrust::ServerTrust(Made, std::vector<Der> roots, std::unique_ptr<Handles> handles)
    : roots_(std::move(roots)), handles_(std::move(handles)) {}

// Defined here, where `Handles` is complete; the unique_ptr to it could not be destroyed from the
// header, which only declares the type.
ServerTrust::~ServerTrust() = default;

Result<std::shared_ptr<const ServerTrust>> ServerTrust::from_pem(std::string_view pem) {
  auto roots = decode_pem_certificates(pem);
  if (!roots) return std::unexpected(std::move(roots.error()));
  const auto refused = [] {
    // The system's error is read while the return value is built, before `handles` is destroyed
    // and its cleanup calls can overwrite it.
    return std::unexpected(
        Error("Cannot set up the certificate check", windows_error(GetLastError())));
  };
  auto handles = std::make_unique<Handles>();
  handles->anchors =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (handles->anchors == nullptr) return refused();
  for (const Der& root : *roots) {
    // CERT_STORE_ADD_USE_EXISTING lets the same root appear twice in the PEM text without failing
    // the setup.
    if (!CertAddEncodedCertificateToStore(handles->anchors, X509_ASN_ENCODING, root.data(),
                                          static_cast<DWORD>(root.size()),
                                          CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return refused();
    }
  }
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The layout of Windows 7, which brought the exclusive roots: later fields
  // (dwExclusiveFlags) are not needed, and wine knows this size only.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = handles->anchors;
  config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
  if (!CertCreateCertificateChainEngine(&config, &handles->engine)) return refused();
  // make_shared needs a public constructor; the private `Made` tag is what keeps other code from
  // calling it.
  return std::shared_ptr<const ServerTrust>(
      std::make_shared<ServerTrust>(Made{}, std::move(*roots), std::move(handles)));
}

Status ServerTrust::check(const CERT_CONTEXT& presented, std::wstring_view host) const {
  // The OID is a string literal, but the usage list takes pointers to non-const characters, hence
  // the local copy.
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  // The null time means the chain is judged as of now. The presented context's own store supplies
  // the intermediates the server sent, and the cache-only flag keeps the system from downloading
  // any.
  if (!CertGetCertificateChain(handles_->engine, &presented, nullptr, presented.hCertStore, &para,
                               CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &built)) {
    return untrusted(GetLastError());
  }
  const Chain chain(built);
  const auto chaining = static_cast<DWORD>(CERT_E_CHAINING);
  if (chain->cChain != 1) return untrusted(chaining);
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  if (simple.cElement == 0) return untrusted(chaining);
  // Elements run from the server's certificate at index 0 up to the top, so for a server
  // certificate, an intermediate and a root, cElement is 3 and the root is at index 2.
  const auto top = encoded(*simple.rgpElement[simple.cElement - 1]->pCertContext);
  const bool anchored =
      std::ranges::any_of(roots_, [&](const Der& root) { return std::ranges::equal(root, top); });
  // Tested before the chain's fault bits, so a chain ending elsewhere is reported as
  // CERT_E_UNTRUSTEDROOT even if it has also expired.
  if (!anchored) return untrusted(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
  if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
    return untrusted(chain_status_error(chain->TrustStatus.dwErrorStatus));
  }

  const bool address = is_ip_address(host);
  if (address && !names_address(presented, host)) {
    return untrusted(static_cast<DWORD>(CERT_E_CN_NO_MATCH));
  }
  // The policy needs a null-terminated, writable string, which a view does not guarantee. The copy
  // must outlive the policy call, as `ssl` only points to it.
  std::wstring name(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = address ? nullptr : name.data();  // an address was checked above
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value only says whether the policy could be evaluated. The verdict, such as a name
  // mismatch, is in `status.dwError`, so both have to be tested.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return untrusted(GetLastError());
  }
  if (status.dwError != 0) return untrusted(static_cast<DWORD>(status.dwError));
  return {};
}

RequestTrust::RequestTrust(std::shared_ptr<const ServerTrust> trust, std::wstring host)
    : trust_(std::move(trust)), host_(std::move(host)) {}

// The lock is held through the whole check, so two threads asking at once get consistent verdicts.
// Only the last accepted certificate is remembered: after A and then B are accepted, A is checked
// in full again.
Status RequestTrust::check(const CERT_CONTEXT& presented) {
  const std::lock_guard lock(mutex_);
  if (refused_) return std::unexpected(*refused_);
  if (accepted_ && std::ranges::equal(*accepted_, encoded(presented))) return {};
  Status verdict = trust_->check(presented, host_);
  if (!verdict) {
    refused_ = verdict.error();
    return verdict;
  }
  const auto bytes = encoded(presented);
  accepted_ = Der(bytes.begin(), bytes.end());
  return {};
}

}  // namespace self_update::detail
