#pragma once

// What the network tests against the route server share, whatever client
// is under them: a fixture that finds the route server CTest started and
// makes clients, and a handler that collects what arrives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "self_update/http_client.hpp"
#include "support/route_server_info.hpp"

namespace self_update::test_support {

// Keeps the head, the first 4 KiB of the body and its size and digest.
class Collector final : public ResponseHandler {
 public:
  Status on_head(const ResponseHead& head) override {
    EXPECT_FALSE(head_.has_value()) << "a second head";
    head_ = head;
    head_seen_.set_value();
    return {};
  }
  Status on_body(std::span<const std::uint8_t> piece) override {
    EXPECT_TRUE(head_.has_value()) << "body before the head";
    EXPECT_FALSE(piece.empty());
    const std::size_t keep = std::min<std::size_t>(piece.size(), 4096 - text_.size());
    text_.append(reinterpret_cast<const char*>(piece.data()), keep);
    size_ += piece.size();
    hasher_.update(piece);
    return {};
  }

  const std::optional<ResponseHead>& head() const { return head_; }
  const std::string& text() const { return text_; }
  std::uint64_t size() const { return size_; }
  std::string digest() { return digest::to_hex(hasher_.finish()); }
  // Becomes ready once the head has arrived.
  std::shared_future<void> head_seen() const { return head_seen_future_; }

 private:
  std::optional<ResponseHead> head_;
  std::string text_;
  std::uint64_t size_ = 0;
  digest::Sha256 hasher_;
  std::promise<void> head_seen_;
  std::shared_future<void> head_seen_future_ = head_seen_.get_future().share();
};

// A port the route server's info file names beyond those RouteServer holds
// ("expired_port", "other_host_port"), or 0 when the file has none.
inline int route_server_port(std::string_view key) {
  const char* info_path = std::getenv("BRENQUIL_TEST_ROUTE_SERVER_INFO");
  if (info_path == nullptr) return 0;
  std::ifstream info(host_path(info_path));
  const std::string prefix = std::string(key) + "=";
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with(prefix)) return std::atoi(line.c_str() + prefix.size());
  }
  return 0;
}

class RouteServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(route_server().has_value())
        << "no route server: run these tests through CTest, which starts one and names its "
           "info file in BRENQUIL_TEST_ROUTE_SERVER_INFO";
  }

  static const RouteServer& server() { return *route_server(); }

  static std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
    auto client = self_update::make_http_client(options);
    if (!client) {
      ADD_FAILURE() << client.error().chain();
      return nullptr;
    }
    return *client;
  }

  // Trusts the route server's test CA in place of the built-in roots.
  static std::shared_ptr<HttpClient> trusting_client(HttpClientOptions options = {}) {
    options.ca_pem_override = server().ca_pem;
    return make_client(std::move(options));
  }
};

}  // namespace self_update::test_support
