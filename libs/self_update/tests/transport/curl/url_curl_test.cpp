// The URL parser against libcurl's, on the URLs of url_cases.hpp: wherever
// both accept a URL they find the same host; the parser never accepts a URL
// libcurl refuses; and libcurl accepts exactly the URLs listed as refused
// beyond it.

#include "transport/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "transport/curl/curl_api.hpp"
#include "transport/curl/shared_library.hpp"
#include "transport/url_cases.hpp"

namespace self_update {
namespace {

using detail::parse_url;

// libcurl's URL parser.
struct CurlUrlApi {
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_free) free = nullptr;
};

Result<CurlUrlApi> load_curl_url_api() {
  auto library = detail::open_shared_library({detail::CURL_LIBRARY});
  if (!library) return std::unexpected(std::move(library.error()));
  CurlUrlApi api;
  std::string missing;
  detail::load_function(*library, "curl_url", api.url, missing);
  detail::load_function(*library, "curl_url_cleanup", api.url_cleanup, missing);
  detail::load_function(*library, "curl_url_set", api.url_set, missing);
  detail::load_function(*library, "curl_url_get", api.url_get, missing);
  detail::load_function(*library, "curl_free", api.free, missing);
  if (!missing.empty()) return std::unexpected(Error("libcurl lacks " + missing));
  return api;
}

// The host libcurl's URL parser finds in `url`, or nullopt when it refuses
// the URL or its scheme is one the transport does not fetch.
std::optional<std::string> curl_host(const CurlUrlApi& api, std::string_view url) {
  CURLU* handle = api.url();
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> host;
  char* scheme = nullptr;
  char* text = nullptr;
  if (api.url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      api.url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      api.url_get(handle, CURLUPART_HOST, &text, 0) == CURLUE_OK &&
      (std::string_view(scheme) == "http" || std::string_view(scheme) == "https")) {
    host = text;
  }
  api.free(scheme);
  api.free(text);
  api.url_cleanup(handle);
  return host;
}

class UrlAgainstLibcurl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_curl_url_api();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().chain();
    api_ = *loaded;
  }
  CurlUrlApi api_;
};

TEST_F(UrlAgainstLibcurl, SameHostWhereBothAccept) {
  for (const auto& c : test_support::ACCEPTED_URLS) {
    const auto ours = parse_url(c.url);
    ASSERT_TRUE(ours.has_value()) << c.url << ": " << ours.error().chain();
    const auto theirs = curl_host(api_, c.url);
    ASSERT_TRUE(theirs.has_value()) << c.url << ": accepted here, refused by libcurl";
    EXPECT_EQ(ours->host, *theirs) << c.url;
  }
}

TEST_F(UrlAgainstLibcurl, RefusedByBoth) {
  for (const auto& c : test_support::REFUSED_URLS) {
    EXPECT_FALSE(parse_url(c.url).has_value()) << c.url;
    const auto theirs = curl_host(api_, c.url);
    EXPECT_FALSE(theirs.has_value()) << c.url << ": libcurl finds host " << *theirs;
  }
}

TEST_F(UrlAgainstLibcurl, RefusedBeyondLibcurlIsAcceptedByIt) {
  for (const auto& c : test_support::REFUSED_BEYOND_LIBCURL) {
    EXPECT_FALSE(parse_url(c.url).has_value()) << c.url;
    EXPECT_TRUE(curl_host(api_, c.url).has_value())
        << c.url << ": libcurl refuses it too; move it to REFUSED_URLS";
  }
}

}  // namespace
}  // namespace self_update
