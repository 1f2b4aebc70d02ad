// One whole update of the Windows program under wine: the program's own
// build, served by the native loopback route server that CTest starts (its
// info file is named by BRENQUIL_TEST_ROUTE_SERVER_INFO), replaces a stand-in
// .exe in a temporary folder, which then runs as the real program, and the old
// build stays beside it as NAME.exe.old; once in a folder whose path is longer
// than 260 characters.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "self_update/testing/signing_key.hpp"
#include "support/process.hpp"
#include "support/update_builds.hpp"
#include "support/update_end_to_end.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The route server's plain-HTTP port, or 0 when there is none.
int route_server_http_port() {
  const char* info = std::getenv("BRENQUIL_TEST_ROUTE_SERVER_INFO");
  if (info == nullptr) return 0;
  // A path of the machine running wine; wine maps drive Z: to its root.
  const std::string path = info[0] == '/' ? std::string("Z:") + info : std::string(info);
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("http_port=")) return std::stoi(line.substr(10));
  }
  return 0;
}

// One whole update of a stand-in installed in `dir` (created here);
// `run_new_build` runs the new build there too.
void expect_update_in(const fs::path& dir, bool run_new_build) {
  const int port = route_server_http_port();
  ASSERT_NE(port, 0) << "no route server: run this test through CTest";

  fs::create_directories(dir);
  const fs::path installed = dir / "brenquil-pipeline.exe";
  const std::string old_build = "stand-in for the old build";
  std::ofstream(installed, std::ios::binary) << old_build;

  const fs::path backup = dir / "brenquil-pipeline.exe.old";
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/files/brenquil-pipeline.exe";
  if (run_new_build) {
    brenquil::testing::expect_update_replaces_installed_copy(installed, backup,
                                                             read_file(BRENQUIL_PIPELINE_EXE), url);
  } else {
    brenquil::testing::expect_update_swaps_in_new_build(installed, backup,
                                                        read_file(BRENQUIL_PIPELINE_EXE), url);
  }
}

// Removes `path` and everything below it with the system's own calls, which
// take long paths: the C runtime's directory listing, and so
// std::filesystem::remove_all, takes none longer than MAX_PATH. True when
// `path` is gone.
bool remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(child);
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  return ::RemoveDirectoryW(path.c_str()) != 0;
}

fs::path unique_temp_dir(const std::string& prefix) {
  return fs::temp_directory_path() /
         (prefix + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// A path of the machine running wine, as this program sees it (wine maps
// drive Z: to the root).
fs::path host_path(const std::string& path) {
  return path.starts_with("/") ? fs::path("Z:" + path) : fs::path(path);
}

// The background agent under wine: a run whose download cannot finish
// returns with the background line while the agent waits (holding nothing
// of the run: the run's pipes reach their end), a killed agent leaves the
// program whole and the next run starts another, and a real signed build
// lands after the run has exited. The route server serves the feed and the
// build from files this test writes (agent-test/feed.json, build.exe).
TEST(Agent, FinishesTheUpdateAfterTheRunExits) {
  using namespace std::chrono_literals;
  const int port = route_server_http_port();
  ASSERT_NE(port, 0) << "no route server: run this test through CTest";
  const fs::path served = host_path(BRENQUIL_AGENT_TEST_DIR);
  fs::create_directories(served);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const fs::path dir = unique_temp_dir("brenquil-agent-");
  fs::create_directories(dir / "bin");
  const fs::path installed = dir / "bin" / "brenquil-pipeline.exe";
  const self_update::test_support::SigningKey key;
  const std::string built_in_key = BRENQUIL_UPDATE_VERIFYING_KEY_HEX;
  const std::string old_build =
      brenquil::testing::make_build(BRENQUIL_PIPELINE_EXE, built_in_key, "0.1.0", key);
  const std::string new_build =
      brenquil::testing::make_build(BRENQUIL_PIPELINE_EXE, built_in_key, "0.2.0", key);
  std::ofstream(installed, std::ios::binary) << old_build;

  const fs::path state = dir / "state" / "brenquil-pipeline";
  const fs::path log_path = state / "agent.log";
  const auto log = [&] { return read_file(log_path); };
  const std::map<std::string, std::string> env{
      {"BRENQUIL_UPDATE_FEED", base + "/files/agent-feed.json"},
      {"BRENQUIL_UPDATE_INTERVAL", "0"},
      {"LOCALAPPDATA", (dir / "state").string()}};
  const auto run = [&] { return brenquil::testing::run_process(installed.string(), {"cdc"}, env); };
  const auto lock_held = [&] {
    for (const auto& entry : fs::directory_iterator(state)) {
      if (!entry.path().filename().string().starts_with("lock-")) continue;
      HANDLE h = ::CreateFileW(entry.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
      ::CloseHandle(h);
    }
    return false;
  };
  const auto wait_until_idle = [&](std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (lock_held()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  const auto agent_pids = [&] {
    std::set<unsigned long> pids;
    static const std::regex line("Z \\[([0-9]+)\\] ");
    const std::string text = log();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it) {
      pids.insert(std::stoul((*it)[1]));
    }
    return pids;
  };
  const auto kill_agents = [&] {
    for (const unsigned long pid : agent_pids()) {
      if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        ::TerminateProcess(h, 1);
        ::CloseHandle(h);
      }
    }
  };
  const std::string background =
      "[OTA UPDATER] Update to v0.2.0 continues in the background (log: " + log_path.string() +
      ")\n";

  // A download that never ends.
  std::ofstream(served / "feed.json", std::ios::binary | std::ios::trunc)
      << brenquil::testing::signed_announcement(new_build, base + "/stall-body", "0.2.0", key);
  const brenquil::testing::ProcessResult first = run();
  EXPECT_TRUE(first.out.ends_with(background)) << first.out;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(lock_held()) << "the run returned while its agent works";
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (agent_pids().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(agent_pids().size(), 1U) << log();
  kill_agents();
  ASSERT_TRUE(wait_until_idle(20s)) << log();
  EXPECT_TRUE(read_file(installed) == old_build) << "a killed agent leaves the program whole";

  // The next run starts another agent, which lands the real build.
  std::ofstream(served / "build.exe", std::ios::binary | std::ios::trunc) << new_build;
  std::ofstream(served / "feed.json", std::ios::binary | std::ios::trunc)
      << brenquil::testing::signed_announcement(new_build, base + "/files/agent-build.exe", "0.2.0",
                                                key);
  const brenquil::testing::ProcessResult second = run();
  EXPECT_EQ(second.err, "");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(wait_until_idle(60s)) << log();
  EXPECT_TRUE(read_file(installed) == new_build) << second.out << log();
  EXPECT_TRUE(read_file(installed.string() + ".old") == old_build);

  // The new build shows the agent's success once.
  const brenquil::testing::ProcessResult third = run();
  EXPECT_TRUE(
      third.out.ends_with("[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                          installed.string() + "\n"))
      << third.out;
  kill_agents();
  wait_until_idle(20s);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(EndToEnd, SignedBuildReplacesTheProgramAndRuns) {
  const fs::path dir = unique_temp_dir("brenquil-e2e-");
  expect_update_in(dir, true);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The program's manifest declares it long-path aware, and so does this test
// program's: the swap in a folder whose path is far longer than MAX_PATH
// (260), each name within the 255 a file system takes. Wine starts no program
// from there (its CreateProcessW takes no path that long), so the new build is
// not run.
TEST(EndToEnd, SwapWorksInAFolderWhosePathIsLongerThanMaxPath) {
  const fs::path top = unique_temp_dir("brenquil-long-path-");
  fs::path dir = top;
  for (int i = 0; i < 4; ++i) dir /= std::string(100, static_cast<char>('a' + i));
  ASSERT_GT(dir.wstring().size(), 400U) << dir.string();
  expect_update_in(dir, false);
  EXPECT_TRUE(remove_tree(top.wstring())) << top.string();
}

}  // namespace
