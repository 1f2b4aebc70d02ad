#include <gtest/gtest.h>

#include <string>

#include "self_update/http_client.hpp"

namespace self_update {
namespace {

TEST(DownloadUrlAllowed, TransportPolicy) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example/app", true},
      {"https://", true},
      {"HTTPS://updates.example/app", false},
      {"Https://updates.example/app", false},
      {"http://localhost:8080/x", true},
      {"http://localhost", true},
      {"http://localhost/x", true},
      {"http://localhost?x", true},
      {"http://localhost#x", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:9/app", true},
      {"http://localhost.evil/", false},
      {"http://localhostx/", false},
      {"http://127.0.0.10/", false},
      {"http://127.0.0.1.evil/", false},
      {"http://example.com/", false},
      {"http://LOCALHOST/", false},
      {"http://localhost:1@evil.example/", false},
      {"http://127.0.0.1:1@evil.example/", false},
      {"http://user@localhost/", false},  // the text rule: host must follow "http://" directly
      {"ftp://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_url_allowed(c.url), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace self_update
