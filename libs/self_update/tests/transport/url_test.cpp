#include "transport/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "self_update/http_client.hpp"
#include "transport/url_cases.hpp"

namespace self_update {
namespace {

using detail::parse_url;
using test_support::ACCEPTED_URLS;
using test_support::BAD_BYTE;
using test_support::REFUSED_BEYOND_LIBCURL;
using test_support::REFUSED_URLS;
using test_support::RefusedUrl;

TEST(ParseUrl, FindsTheHost) {
  for (const auto& c : ACCEPTED_URLS) {
    const auto parts = parse_url(c.url);
    ASSERT_TRUE(parts.has_value()) << c.url << ": " << parts.error().chain();
    EXPECT_EQ(parts->host, c.host) << c.url;
  }
}

TEST(ParseUrl, RefusesWithTheRuleBroken) {
  for (const auto& table : {std::span<const RefusedUrl>(REFUSED_URLS),
                            std::span<const RefusedUrl>(REFUSED_BEYOND_LIBCURL)}) {
    for (const auto& c : table) {
      const auto parts = parse_url(c.url);
      ASSERT_FALSE(parts.has_value()) << c.url << " gave host " << parts->host;
      EXPECT_EQ(parts.error().message(), c.error) << c.url;
    }
  }
}

TEST(ParseUrl, SplitsSchemePortAndTarget) {
  struct Case {
    std::string_view url;
    std::string_view scheme;
    std::optional<std::uint16_t> port;
    std::string_view target;
  };
  const Case cases[] = {
      {"HTTP://LOCALHOST", "http", std::nullopt, "/"},
      {"https://h?x=1#f", "https", std::nullopt, "/?x=1"},
      {"http://h#frag", "http", std::nullopt, "/"},
      {"http://h?", "http", std::nullopt, "/?"},
      {"http://localhost:0/", "http", 0, "/"},
      {"http://localhost:65535/a?b", "http", 65535, "/a?b"},
      {"http://localhost:/x", "http", std::nullopt, "/x"},
      {"http://localhost:00080", "http", 80, "/"},
      {"http://u:p@[::1]:8080/x/../y?q=@#z", "http", 8080, "/x/../y?q=@"},
      {"HTTPS://h/a%2Fb?c=%41#%zz", "https", std::nullopt, "/a%2Fb?c=%41"},
  };
  for (const Case& c : cases) {
    const auto parts = parse_url(c.url);
    ASSERT_TRUE(parts.has_value()) << c.url << ": " << parts.error().chain();
    EXPECT_EQ(parts->scheme, c.scheme) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->target, c.target) << c.url;
  }
}

TEST(ParseUrl, RefusesAnEmbeddedNul) {
  // A reader that stops at the NUL would see "localhost".
  constexpr char URL[] = "http://localhost\0.evil.example/";
  const auto parts = parse_url(std::string_view(URL, sizeof(URL) - 1));
  ASSERT_FALSE(parts.has_value()) << "gave host " << parts->host;
  EXPECT_EQ(parts.error().message(), BAD_BYTE);
}

TEST(IsLoopbackHost, ExactlyTheTwoHosts) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1", true},   {"localhost", true},  {"LOCALHOST", false},
      {"localhost.", false}, {"127.0.0.2", false}, {"127.0.0.1.", false},
      {"[::1]", false},      {"", false},          {"127.0.0.1 ", false},
  };
  for (const auto& [host, loopback] : cases) {
    EXPECT_EQ(detail::is_loopback_host(host), loopback) << '"' << host << '"';
  }
}

TEST(HostOf, ReportsTheHostTheParserSees) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"http://localhost:1@evil.example/", "evil.example"},
      {"http://localhost@evil.example:8080/x", "evil.example"},
      {"https://127.0.0.1:8443/update.bin", "127.0.0.1"},
      {"http://localhost/", "localhost"},
      {"http://localhost#@evil.example/", "localhost"},
      {"http://[::1]:80/", "[::1]"},
      {"https://updates.example.org?x=1", "updates.example.org"},
  };
  for (const Case& c : cases) {
    auto host = host_of(c.url);
    ASSERT_TRUE(host.has_value()) << c.url << ": " << host.error().chain();
    EXPECT_EQ(*host, c.host) << c.url;
  }
  for (const char* bad : {"https://", "not a url", ""}) {
    EXPECT_FALSE(host_of(bad).has_value()) << bad;
  }
}

TEST(AddressText, WritesAddressesAsTheParserRequiresThem) {
  using Bytes = std::vector<std::uint8_t>;
  const std::pair<Bytes, std::string> cases[] = {
      {{127, 0, 0, 1}, "127.0.0.1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, "::ffff:127.0.0.1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0xab, 0xcd}, "fe80::1234:0:0:abcd"},
      {{1, 2, 3}, ""},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(detail::address_text(bytes), text) << text;
    if (!text.empty()) {
      const std::string url = "http://" + (bytes.size() == 16 ? "[" + text + "]" : text) + "/";
      EXPECT_TRUE(detail::parse_url(url)) << url;
    }
  }
}

}  // namespace
}  // namespace self_update
