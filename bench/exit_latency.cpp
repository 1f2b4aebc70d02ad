// Exit latency with an update download stalled mid-body: runs the program
// with a loopback feed whose announced build never finishes downloading, and
// measures the time from the report's last line to the end of the process.
//
//   exit_latency <brenquil-pipeline> [runs]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "self_update/testing/test_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using self_update::test_support::TestRequest;
using self_update::test_support::TestResponse;
using self_update::test_support::TestServer;

// One run: milliseconds from the last report line to the process's exit.
double one_run(const std::string& exe, const std::string& feed_url) {
  std::array<int, 2> out{};
  if (::pipe(out.data()) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string feed_env = "BRENQUIL_UPDATE_FEED=" + feed_url;
  std::string arg0 = exe;
  std::string arg1 = "dag";
  std::array<char*, 3> argv{arg0.data(), arg1.data(), nullptr};
  std::array<char*, 2> envp{feed_env.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) return -1;
  std::string text;
  Clock::time_point last_line{};
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n <= 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
    if (text.find("Stage 4: ") != std::string::npos && text.back() == '\n' &&
        last_line == Clock::time_point{}) {
      last_line = Clock::now();
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto exited = Clock::now();
  ::close(out[0]);
  if (last_line == Clock::time_point{}) return -1;
  return std::chrono::duration<double, std::milli>(exited - last_line).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: exit_latency <brenquil-pipeline> [runs]\n", stderr);
    return 2;
  }
  const std::string exe = argv[1];
  const int runs = argc > 2 ? std::stoi(argv[2]) : 20;
  std::string download_url;
  TestServer server([&download_url](const TestRequest& request) {
    TestResponse r;
    if (request.target == "/feed") {
      r.body = R"({"version_available":"9.9.9","download_url":")" + download_url +
               R"(","sha256":"00","signature_hex":"00"})";
    } else {
      // Half of a large build, then nothing: the download is stalled mid-body.
      r.declared_length = 100'000'000;
      r.generated_bytes = 1'000'000;
      r.stall = TestResponse::Stall::after_body;
    }
    return r;
  });
  download_url = server.url("/update.bin");
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const double v = one_run(exe, server.url("/feed"));
    if (v < 0) {
      std::fputs("run failed\n", stderr);
      return 1;
    }
    ms.push_back(v);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("runs %d  median %.2f ms  max %.2f ms  (last report line to process exit)\n", runs,
              ms[ms.size() / 2], ms.back());
  return 0;
}
