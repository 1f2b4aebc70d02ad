// The libcurl client against a resolver that takes far longer than any limit
// of the client: that of the self_update_slow_resolve library, which CTest
// preloads into this test (names under .slow-resolve.test take 30 s to
// fail). A timeout or a cancel must end `get` at once, not when getaddrinfo
// returns; also on a libcurl without CURLOPT_QUICK_EXIT (older than 7.87),
// played here by the real one refusing that option.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <cstdarg>
#include <memory>
#include <string>
#include <thread>

#include "self_update/http_client.hpp"
#include "transport/curl/curl_api.hpp"
#include "transport/curl/http_client_curl.hpp"

namespace {

using self_update::HttpClient;
using self_update::ResponseHead;
using self_update::Status;
using self_update::detail::CurlApi;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

const std::string SLOW_URL = "https://bin.slow-resolve.test/b";
// Far below the resolver's 30 s, far above what the client may take.
constexpr auto PROMPT = std::chrono::seconds(8);

class Discard final : public self_update::ResponseHandler {
 public:
  Status on_head(const ResponseHead&) override { return {}; }
  Status on_body(std::span<const std::uint8_t>) override { return {}; }
};

// The real easy_setopt, except that it refuses CURLOPT_QUICK_EXIT as a
// libcurl older than 7.87 does.
decltype(&::curl_easy_setopt) real_setopt = nullptr;

CURLcode setopt_without_quick_exit(CURL* easy, CURLoption option, ...) {
  if (option == CURLOPT_QUICK_EXIT) return CURLE_UNKNOWN_OPTION;
  std::va_list args;
  va_start(args, option);
  CURLcode rc = CURLE_OK;
  // The argument's type follows from the option's number.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real_setopt(easy, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = real_setopt(easy, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real_setopt(easy, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real_setopt(easy, option, va_arg(args, curl_off_t));
  } else {
    rc = real_setopt(easy, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

enum class Library { Current, WithoutQuickExit };

std::shared_ptr<HttpClient> make_client(Library library) {
  auto api = self_update::detail::curl_api();
  EXPECT_TRUE(api.has_value());
  if (!api) return nullptr;
  std::shared_ptr<const CurlApi> used = *api;
  if (library == Library::WithoutQuickExit) {
    auto changed = std::make_shared<CurlApi>(**api);
    real_setopt = (*api)->easy_setopt;
    changed->easy_setopt = &setopt_without_quick_exit;
    used = std::move(changed);
  }
  auto client = self_update::detail::make_curl_http_client(used, {});
  EXPECT_TRUE(client.has_value());
  return client ? *client : nullptr;
}

class SlowResolve : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    // Without the preloaded resolver these tests would prove nothing.
    Dl_info info{};
    const auto lookup = reinterpret_cast<void*>(::dlsym(RTLD_DEFAULT, "getaddrinfo"));
    ASSERT_NE(::dladdr(lookup, &info), 0);
    ASSERT_THAT(std::string(info.dli_fname != nullptr ? info.dli_fname : ""),
                HasSubstr("slow_resolve"))
        << "run under LD_PRELOAD=<libself_update_slow_resolve.so>";
  }
};

TEST_P(SlowResolve, TimeoutEndsTheRequestWhileTheNameIsResolving) {
  const auto client = make_client(GetParam());
  ASSERT_NE(client, nullptr);
  Discard discard;
  const auto start = Clock::now();
  const Status st = client->get(SLOW_URL, discard, {.timeout = std::chrono::seconds(1)});
  const auto took = Clock::now() - start;
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), StartsWith("Timeout was reached"));
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, PROMPT);
}

TEST_P(SlowResolve, CancelEndsTheRequestWhileTheNameIsResolving) {
  const auto client = make_client(GetParam());
  ASSERT_NE(client, nullptr);
  std::thread canceller([&client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client->cancel();
  });
  Discard discard;
  const auto start = Clock::now();
  const Status st = client->get(SLOW_URL, discard);
  const auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "Transfer cancelled");
  EXPECT_LT(took, PROMPT);
}

INSTANTIATE_TEST_SUITE_P(Libcurl, SlowResolve,
                         ::testing::Values(Library::Current, Library::WithoutQuickExit),
                         [](const auto& param_info) {
                           return param_info.param == Library::Current
                                      ? std::string("Current")
                                      : std::string("WithoutQuickExit");
                         });

}  // namespace
