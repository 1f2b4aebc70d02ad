// The self-update as the program uses it: the start-up feed check of a real
// process against loopback servers, and one whole update that replaces a
// copy of the program in a temporary directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "digest/sha256.hpp"
#include "self_update/testing/fakes.hpp"
#include "self_update/testing/signing_key.hpp"
#include "self_update/testing/test_server.hpp"
#include "self_update/updater.hpp"
#include "support/process.hpp"
#include "support/update_end_to_end.hpp"

namespace {

namespace fs = std::filesystem;
using brenquil::testing::ProcessResult;
using brenquil::testing::run_process;
using self_update::test_support::TestRequest;
using self_update::test_support::TestResponse;
using self_update::test_support::TestServer;

const std::string EXE = BRENQUIL_PIPELINE_EXE;
const std::string CDC_REPORT =
    "🌊 [POSTGRESQL & MYSQL ZERO-CLOUD CDC STREAMER (RF2)]\n"
    "  - Total WAL Mutations: 2\n"
    "  - Inserts: 1 | Updates: 1 | Deletes: 0\n"
    "  - High Watermark LSN: 5002\n";

ProcessResult run_with_feed(const std::string& feed) {
  return run_process(EXE, {"cdc"}, {{"BRENQUIL_UPDATE_FEED", feed}});
}

// `out` without the download's progress line, which the background task
// prints whenever it gets there: before, between or after the report's lines.
std::string without_download_line(const std::string& out) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t end = out.find('\n', pos);
    const std::size_t next = end == std::string::npos ? out.size() : end + 1;
    const std::string_view line(out.data() + pos, next - pos);
    if (!line.starts_with("[OTA UPDATER] Securely downloading update binary ")) kept += line;
    pos = next;
  }
  return kept;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TestResponse with_body(std::string body) {
  TestResponse r;
  r.body = std::move(body);
  return r;
}

TestResponse with_status(int status, std::string reason) {
  TestResponse r;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

// A response that stops sending: before its head, or after `body` of a
// longer declared body.
TestResponse stalled(TestResponse::Stall where, std::string body = {}) {
  TestResponse r;
  r.declared_length = body.size() + 1'000'000;
  r.body = std::move(body);
  r.stall = where;
  return r;
}

TEST(StartupFeed, NoFeedNoCheck) {
  const ProcessResult p = run_process(EXE, {"cdc"});
  EXPECT_EQ(p.out, CDC_REPORT);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(run_with_feed("").err, "") << "an empty variable turns the check off";
}

TEST(StartupFeed, FailuresPrintOneLineAndTheReportRuns) {
  TestServer server([](const TestRequest& request) {
    if (request.target == "/invalid") return with_body("{\"version_available\": 1");
    if (request.target == "/missing") return with_status(404, "Not Found");
    if (request.target == "/huge") {
      TestResponse r;
      r.generated_bytes = 1 << 20;
      return r;
    }
    return stalled(TestResponse::Stall::before_head);
  });
  const std::uint16_t closed_port = [] {
    // A port nobody listens on: that of a server that has just stopped.
    TestServer gone([](const TestRequest&) { return with_body(""); });
    return gone.port();
  }();
  const std::string cases[] = {
      "http://127.0.0.1:" + std::to_string(closed_port) + "/feed",
      server.url("/invalid"),
      server.url("/missing"),
      server.url("/huge"),
      server.url("/stall"),
      "http://example.invalid/feed",
      "ftp://127.0.0.1/feed",
  };
  for (const auto& url : cases) {
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult p = run_with_feed(url);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(p.status, 0) << url;
    EXPECT_EQ(p.out, CDC_REPORT) << url;
    EXPECT_TRUE(p.err.starts_with("[OTA UPDATER] Update check failed: ")) << url << ": " << p.err;
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << url << ": " << p.err;
    // A stalled feed is given up after its two seconds, not the download's 120.
    EXPECT_LT(took, std::chrono::seconds(30)) << url;
  }
}

TEST(StartupFeed, AnnouncementNotNewerIsIgnoredAndANewerOneIsAnnounced) {
  TestServer server([](const TestRequest& request) {
    if (request.target == "/same") {
      return with_body(R"({"version_available":"0.1.0","download_url":"https://x/",)"
                       R"("sha256":"00"})");
    }
    if (request.target == "/newer") {
      return with_body(R"({"version_available":"v0.2.0",)"
                       R"("download_url":"http://127.0.0.1:1/stalled-never",)"
                       R"("sha256":"00","mandatory":true})");
    }
    return with_status(404, "Not Found");
  });
  const ProcessResult same = run_with_feed(server.url("/same"));
  EXPECT_EQ(same.out, CDC_REPORT);
  EXPECT_EQ(same.err, "");

  const ProcessResult newer = run_with_feed(server.url("/newer"));
  EXPECT_EQ(newer.status, 0);
  // The announcement line comes before the report; the download itself
  // fails or is abandoned with the run.
  const std::string line =
      "[OTA UPDATER] New version available: vv0.2.0 (Current: v0.1.0) | "
      "Mandatory: true\n";
  EXPECT_EQ(without_download_line(newer.out), line + CDC_REPORT);
}

TEST(StartupFeed, DownloadInProgressIsAbandonedAtTheEnd) {
  TestServer server(
      [](const TestRequest&) { return stalled(TestResponse::Stall::after_body, "partial"); });
  TestServer feed([&server](const TestRequest&) {
    return with_body(R"({"version_available":"9.0.0","download_url":")" + server.url("/bin") +
                     R"(","sha256":"00"})");
  });
  const ProcessResult p = run_with_feed(feed.url("/feed"));
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(without_download_line(p.out),
            "[OTA UPDATER] New version available: v9.0.0 (Current: v0.1.0) | Mandatory: false\n" +
                CDC_REPORT);
  EXPECT_EQ(p.err, "") << "an abandoned download prints nothing";
}

// One whole update: a signed build served on loopback replaces a stand-in
// for the running program in a temporary directory, which then runs as the
// new build, and the old build stays beside it as the backup.
TEST(EndToEnd, SignedBuildReplacesTheProgramAndRuns) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("brenquil-e2e-" + std::to_string(::getpid()) + "-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const fs::path installed = dir / "brenquil-pipeline";
  const std::string old_build = "#!/bin/sh\necho old build\n";
  {
    std::ofstream out(installed, std::ios::binary);
    out << old_build;
  }
  fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  const std::string new_build = read_file(EXE);
  TestServer server([&new_build](const TestRequest&) { return with_body(new_build); });
  brenquil::testing::expect_update_replaces_installed_copy(
      installed, dir / "brenquil-pipeline.old", new_build, server.url("/brenquil-pipeline"));
  fs::remove_all(dir);
}

}  // namespace

// The run against a resolver that stands for an unreachable DNS server: the
// preloaded self_update_slow_resolve library makes every name under
// .slow-resolve.test take 30 s to fail, and can make the report take a while
// so that the download is under way when the program ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "self_update/feed.hpp"

namespace {

// Far below the resolver's 30 s, far above a run that waits for nothing.
constexpr auto PROMPT_RUN = std::chrono::seconds(10);

// The report of a run whose download has to be under way before the end.
constexpr auto REPORT_HOLD = std::chrono::seconds(1);

// The environment of a run of the program with the slow resolver preloaded.
// AddressSanitizer insists on coming first unless told otherwise.
std::map<std::string, std::string> slow_resolve_env(const std::string& feed,
                                                    std::chrono::milliseconds report_hold = {}) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asan_options =
      asan != nullptr && asan[0] != '\0' ? asan : "detect_leaks=1:abort_on_error=1";
  asan_options += ":verify_asan_link_order=0";
  return {{"BRENQUIL_UPDATE_FEED", feed},
          {"LD_PRELOAD", BRENQUIL_SLOW_RESOLVE_LIB},
          {"ASAN_OPTIONS", asan_options},
          {"SLOW_RESOLVE_HOLD_MS", std::to_string(report_hold.count())}};
}

// A loopback TCP port whose connections the kernel completes but nobody
// reads: a TLS handshake there never ends.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || ::bind(fd_, generic, length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, generic, &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(SlowResolve, FeedCheckEndsWithinItsCap) {
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult p =
      run_process(EXE, {"cdc"}, slow_resolve_env("https://feed.slow-resolve.test/"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, CDC_REPORT);
  EXPECT_TRUE(p.err.starts_with("[OTA UPDATER] Update check failed: ")) << p.err;
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  EXPECT_GE(took, self_update::FEED_CHECK_TIMEOUT);
  EXPECT_LT(took, PROMPT_RUN);
}

TEST(SlowResolve, RunEndsPromptlyWhateverItsDownloadWaitsFor) {
  TestServer stalling(
      [](const TestRequest&) { return stalled(TestResponse::Stall::after_body, "partial"); });
  const SilentPort silent;
  const struct {
    const char* what;
    std::string download_url;
  } cases[] = {
      {"name resolution", "https://bin.slow-resolve.test/b"},
      {"TLS handshake", "https://127.0.0.1:" + std::to_string(silent.port()) + "/b"},
      {"body", stalling.url("/bin")},
  };
  for (const auto& c : cases) {
    TestServer feed([&c](const TestRequest&) {
      return with_body(R"({"version_available":"9.0.0","download_url":")" + c.download_url +
                       R"(","sha256":"00"})");
    });
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult p =
        run_process(EXE, {"cdc"}, slow_resolve_env(feed.url("/feed"), REPORT_HOLD));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(p.status, 0) << c.what;
    // The download had begun before the report, and was abandoned with the run.
    EXPECT_LT(p.out.find("[OTA UPDATER] Securely downloading update binary "),
              p.out.find(CDC_REPORT))
        << c.what << ": " << p.out;
    EXPECT_EQ(without_download_line(p.out),
              "[OTA UPDATER] New version available: v9.0.0 (Current: v0.1.0) | Mandatory: false\n" +
                  CDC_REPORT)
        << c.what;
    EXPECT_EQ(p.err, "") << c.what;
    EXPECT_GE(took, REPORT_HOLD) << c.what;
    EXPECT_LT(took, REPORT_HOLD + PROMPT_RUN) << c.what;
  }
}

}  // namespace
