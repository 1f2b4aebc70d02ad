// One whole update of the Windows program under wine: the program's own
// build, served by the native loopback route server that CTest starts (its
// info file is named by BRENQUIL_TEST_ROUTE_SERVER_INFO), replaces a stand-in
// .exe in a temporary folder, which then runs as the real program, and the old
// build stays beside it as NAME.exe.old.

#include <gtest/gtest.h>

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

TEST(EndToEnd, SignedBuildReplacesTheProgramAndRuns) {
  const int port = route_server_http_port();
  ASSERT_NE(port, 0) << "no route server: run this test through CTest";

  const fs::path dir =
      fs::temp_directory_path() /
      ("brenquil-e2e-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const fs::path installed = dir / "brenquil-pipeline.exe";
  const std::string old_build = "stand-in for the old build";
  std::ofstream(installed, std::ios::binary) << old_build;

  brenquil::testing::expect_update_replaces_installed_copy(
      installed, dir / "brenquil-pipeline.exe.old", read_file(BRENQUIL_PIPELINE_EXE),
      "http://127.0.0.1:" + std::to_string(port) + "/files/brenquil-pipeline.exe");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
