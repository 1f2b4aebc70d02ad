/*
 * Drives an in-process updater through one signed update and checks what it leaves on disk and in
 * a recording sink. A throwaway key signs the digest and also supplies the updater's verifying
 * key, so the announcement passes verification. The updater's background work runs on threads
 * collected here, which are joined before anything is checked. The second entry point adds a real
 * run of the swapped-in program.
 */
#include "support/update_end_to_end.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "digest/sha256.hpp"
#include "self_update/testing/fakes.hpp"
#include "self_update/testing/signing_key.hpp"
#include "self_update/updater.hpp"
#include "support/process.hpp"

namespace brenquil::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the digest and comparisons. A file that cannot be opened
// reads as an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void expect_update_swaps_in_new_build(const fs::path& installed, const fs::path& backup,
                                      const std::string& new_build, const std::string& url) {
  // Catches a caller whose read of the build failed and came back empty.
  ASSERT_FALSE(new_build.empty());
  // Read before the update, since the swap replaces this content and the backup is compared with
  // it later.
  const std::string old_build = read_file(installed);
  const std::string digest = digest::sha256_hex(new_build);
  const std::string new_version(self_update::CURRENT_VERSION);

  const self_update::test_support::SigningKey key;
  auto sink = std::make_shared<self_update::test_support::RecordingSink>();
  std::vector<std::thread> tasks;
  auto config = self_update::default_updater_config(
      sink, [&tasks](std::function<void()> task) { tasks.emplace_back(std::move(task)); });
  config.executable_path = installed;
  config.verifying_key_hex = key.public_hex();
  config.current_version = "0.0.1";  // the stand-in plays an older build
  // Copied out before `config` is moved from; the staging file's name checked at the end contains
  // it.
  const std::uint64_t process_id = config.process_id;
  auto updater = std::make_shared<self_update::Updater>(std::move(config));

  // The signature covers the hex text of the digest, not the build's bytes.
  self_update::on_update_announced(updater, {.version_available = new_version,
                                             .download_url = url,
                                             .sha256 = digest,
                                             .signature_hex = key.sign_hex(digest),
                                             .mandatory = false});
  // Joining first means the sink and the files are read only after the background work has
  // finished.
  for (auto& t : tasks) t.join();
  updater->shutdown();

  EXPECT_EQ(sink->err_lines(), std::vector<std::string>{});
  const auto out = sink->out_lines();
  // Fatal, because the indexing below would run past a shorter vector.
  ASSERT_EQ(out.size(), 4U);
  EXPECT_EQ(out[0], "[OTA UPDATER] New version available: v" + new_version +
                        " (Current: v0.0.1) | Mandatory: false");
  EXPECT_EQ(out[1],
            "[OTA UPDATER] Securely downloading update binary v" + new_version + " from " + url);
  EXPECT_EQ(out[2], "[OTA UPDATER] SHA-256 integrity verified successfully for v" + new_version +
                        " (" + std::to_string(new_build.size()) + " bytes)");
  EXPECT_EQ(out[3], "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                        installed.string());

  EXPECT_EQ(read_file(installed), new_build);
  EXPECT_EQ(read_file(backup), old_build);
  EXPECT_FALSE(
      fs::exists(installed.parent_path() / (".update_new_" + std::to_string(process_id) + ".tmp")));
}

void expect_update_replaces_installed_copy(const fs::path& installed, const fs::path& backup,
                                           const std::string& new_build, const std::string& url) {
  expect_update_swaps_in_new_build(installed, backup, new_build, url);
  // A fatal assertion returns only from the function it is in, so the caller has to stop itself
  // before starting a program that may not have been swapped in.
  if (::testing::Test::HasFatalFailure()) return;
  const ProcessResult run = run_process(installed.string(), {"cdc"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "🌊 [POSTGRESQL & MYSQL ZERO-CLOUD CDC STREAMER (RF2)]\n"
            "  - Total WAL Mutations: 2\n"
            "  - Inserts: 1 | Updates: 1 | Deletes: 0\n"
            "  - High Watermark LSN: 5002\n");
}

}  // namespace brenquil::testing
