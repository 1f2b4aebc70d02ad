// The URL parser against libcurl's, on the URLs of url_cases.hpp: wherever
// both accept a URL they find the same host; the parser never accepts a URL
// libcurl refuses; and libcurl accepts exactly the URLs listed as refused
// beyond it.

#include "transport/url.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "transport/url_cases.hpp"

namespace self_update {
namespace {

using detail::parse_url;

// The host libcurl's URL parser finds in `url`, or nullopt when it refuses
// the URL or its scheme is one the transport does not fetch.
std::optional<std::string> curl_host(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> host;
  char* scheme = nullptr;
  char* text = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &text, 0) == CURLUE_OK &&
      (std::string_view(scheme) == "http" || std::string_view(scheme) == "https")) {
    host = text;
  }
  curl_free(scheme);
  curl_free(text);
  curl_url_cleanup(handle);
  return host;
}

TEST(UrlAgainstLibcurl, SameHostWhereBothAccept) {
  for (const auto& c : test_support::ACCEPTED_URLS) {
    const auto ours = parse_url(c.url);
    ASSERT_TRUE(ours.has_value()) << c.url << ": " << ours.error().chain();
    const auto theirs = curl_host(c.url);
    ASSERT_TRUE(theirs.has_value()) << c.url << ": accepted here, refused by libcurl";
    EXPECT_EQ(ours->host, *theirs) << c.url;
  }
}

TEST(UrlAgainstLibcurl, RefusedByBoth) {
  for (const auto& c : test_support::REFUSED_URLS) {
    EXPECT_FALSE(parse_url(c.url).has_value()) << c.url;
    const auto theirs = curl_host(c.url);
    EXPECT_FALSE(theirs.has_value()) << c.url << ": libcurl finds host " << *theirs;
  }
}

TEST(UrlAgainstLibcurl, RefusedBeyondLibcurlIsAcceptedByIt) {
  for (const auto& c : test_support::REFUSED_BEYOND_LIBCURL) {
    EXPECT_FALSE(parse_url(c.url).has_value()) << c.url;
    EXPECT_TRUE(curl_host(c.url).has_value())
        << c.url << ": libcurl refuses it too; move it to REFUSED_URLS";
  }
}

}  // namespace
}  // namespace self_update
