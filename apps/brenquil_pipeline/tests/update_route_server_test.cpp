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
#include <map>
#include <thread>

#include "core_fakes.hpp"
#include "digest/sha256.hpp"
#include "self_update/updater.hpp"
#include "signing_key.hpp"
#include "support/process.hpp"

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

  const std::string new_build = read_file(BRENQUIL_PIPELINE_EXE);
  ASSERT_FALSE(new_build.empty());
  const std::string digest = digest::sha256_hex(new_build);

  const self_update::fakes::SigningKey key;
  auto sink = std::make_shared<self_update::fakes::RecordingSink>();
  std::vector<std::thread> tasks;
  auto config = self_update::default_updater_config(
      sink, [&tasks](std::function<void()> task) { tasks.emplace_back(std::move(task)); });
  config.executable_path = installed;
  config.verifying_key_hex = key.public_hex();
  // The served build is this one, whose marker declares the current version:
  // the stand-in plays an older build.
  config.current_version = "0.0.1";
  const std::string new_version(self_update::CURRENT_VERSION);
  auto updater = std::make_shared<self_update::Updater>(std::move(config));

  self_update::on_update_announced(
      updater,
      {.version_available = new_version,
       .download_url = "http://127.0.0.1:" + std::to_string(port) + "/files/brenquil-pipeline.exe",
       .sha256 = digest,
       .signature_hex = key.sign_hex(digest),
       .mandatory = false});
  for (auto& t : tasks) t.join();
  updater->shutdown();

  EXPECT_EQ(sink->err_lines(), std::vector<std::string>{});
  const auto out = sink->out_lines();
  ASSERT_EQ(out.size(), 4U);
  EXPECT_EQ(out[2], "[OTA UPDATER] SHA-256 integrity verified successfully for v" + new_version +
                        " (" + std::to_string(new_build.size()) + " bytes)");
  EXPECT_EQ(out[3], "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                        installed.string());
  EXPECT_EQ(read_file(installed), new_build);
  EXPECT_EQ(read_file(dir / "brenquil-pipeline.exe.old"), old_build);

  const brenquil::testing::ProcessResult run =
      brenquil::testing::run_process(installed.string(), {"cdc"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "🌊 [POSTGRESQL & MYSQL ZERO-CLOUD CDC STREAMER (RF2)]\n"
            "  - Total WAL Mutations: 2\n"
            "  - Inserts: 1 | Updates: 1 | Deletes: 0\n"
            "  - High Watermark LSN: 5002\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
