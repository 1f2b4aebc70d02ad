#include "transport/curl/curl_api.hpp"
#include "transport/curl/shared_library.hpp"
#include "transport/root_certificates.hpp"

namespace self_update::detail {

Result<void*> open_curl_library() { return open_shared_library({"libcurl.so.4"}); }

CURLcode apply_platform_tls_defaults(const CurlApi& api, CURL* easy) {
  // The built-in roots only: the distribution's libcurl would otherwise read
  // the system's store (its default file and folder are cleared here).
  const std::string_view pem = built_in_root_certificates_pem();
  curl_blob blob{};
  blob.data = const_cast<char*>(pem.data());  // never written to
  blob.len = pem.size();
  blob.flags = CURL_BLOB_NOCOPY;  // static storage, outlives every handle
  CURLcode rc = api.easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  if (rc == CURLE_OK) rc = api.easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  if (rc == CURLE_OK) rc = api.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  return rc;
}

}  // namespace self_update::detail
