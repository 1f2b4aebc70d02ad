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
