/*
 * Drives Updater from an announcement to the swapped executable, with an HTTP client that answers
 * from a lambda and real files in a temporary directory, and compares the printed lines word for
 * word. Tests go in by one of two doors: on_update_announced decides whether to start a task and
 * hands it to the executor, where the fixture's queue holds it until run_all, while update_task
 * does the work at once on the calling thread. The fixture's members are the inputs of make(), so
 * a test sets the sink, process id and file system before it builds the Updater, and table tests
 * renew them for each case.
 */
#include "self_update/updater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "digest/sha256.hpp"
#include "self_update/testing/executable_header.hpp"
#include "self_update/testing/fakes.hpp"
#include "self_update/testing/signing_key.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using test_support::FakeHttpClient;

// A build of 0.2.0 for this platform: its marker declares that version.
const std::string NEW_BUILD = test_support::native_build("0.2.0", "new build bytes");
constexpr std::string_view DOWNLOAD_URL = "https://updates.example/brenquil-pipeline";

// Binary mode keeps the byte count equal to file_size, which sizes the buffer. A missing file
// makes file_size throw, so the test fails instead of comparing an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// Not derived from std::exception, so a handler for that type does not catch it and there is no
// what() to print. The factory case expects "unknown exception" for it.
struct NotAStdException {};

class UpdaterTest : public ::testing::Test {
 public:  // the table of TaskFailuresPrintOneLine changes the fixture
  void SetUp() override {
    // A random suffix gives each test its own directory, so tests that run in parallel processes
    // do not overwrite each other's executable.
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("updater_test_" + std::to_string(random()));
    fs::create_directories(dir_);
    exe_ = dir_ / "brenquil-pipeline";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test reads or swaps it.
    std::ofstream(exe_, std::ios::binary) << "old build";
    client_->respond = [](std::string_view) { return FakeHttpClient::Reply{200, NEW_BUILD}; };
  }
  void TearDown() override {
    // The error_code overload does not throw on a file system error, so a leftover that cannot be
    // deleted does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Builds an Updater from the fixture's current state. Passing nullopt stands for an executable
  // path that could not be resolved.
  std::shared_ptr<Updater> make(std::optional<fs::path> exe) {
    UpdaterConfig config;
    // Captures the fixture, not its values: client_ and the two flags are read when the factory
    // runs, so changes made after make() still count. The sink, process id and file system are
    // taken at make().
    config.http_client_factory = [this]() -> Result<std::shared_ptr<HttpClient>> {
      ++factory_calls_;
      if (throw_from_factory_) throw NotAStdException{};
      if (!client_available_) return std::unexpected(Error("libcurl could not be loaded"));
      return client_;
    };
    config.executable_path = std::move(exe);
    config.process_id = process_id_;
    // A plain pointer: a file system local to a test must be declared before the Updater that uses
    // it, so that it is destroyed after it.
    config.file_system = file_system_;
    config.verifying_key_hex = key_.public_hex();
    config.lines = sink_;
    config.executor = queue_.executor();
    return std::make_shared<Updater>(std::move(config));
  }
  std::shared_ptr<Updater> make() { return make(exe_); }

  // The signature is made over the hex text of the digest alone. A test can therefore alter the
  // version, URL or mandatory flag afterwards, and the signature still matches the digest.
  UpdateMetadata signed_announcement(std::string version) const {
    UpdateMetadata m;
    m.version_available = std::move(version);
    m.download_url = DOWNLOAD_URL;
    m.sha256 = digest::sha256_hex(NEW_BUILD);
    m.signature_hex = key_.sign_hex(m.sha256);
    return m;
  }

  fs::path dir_, exe_;
  test_support::SigningKey key_;
  std::shared_ptr<test_support::RecordingSink> sink_ =
      std::make_shared<test_support::RecordingSink>();
  std::shared_ptr<FakeHttpClient> client_ = std::make_shared<FakeHttpClient>();
  bool client_available_ = true;
  bool throw_from_factory_ = false;
  int factory_calls_ = 0;
  test_support::QueuedExecutor queue_;
  std::uint64_t process_id_ = 7;
  FileSystem* file_system_ = &real_file_system();
};

// The real file system, but creating files in the executable's directory is
// refused, or a call throws.
class RefusingFileSystem : public test_support::ForwardingFileSystem {
 public:
  std::error_code probe_error;
  // Hooks run before the call is answered. One that throws simulates a file system call that
  // throws; left empty, they change nothing.
  std::function<void()> on_probe, on_write;
  // The hook comes first, then the set error, and only then the real probe. With probe_error at
  // its default (no error) the real directory decides, as in the case of the directory that is
  // gone.
  std::error_code probe_new_file(const fs::path& directory) override {
    if (on_probe) on_probe();
    if (probe_error) return probe_error;
    return real().probe_new_file(directory);
  }
  std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const fs::path& path, std::span<const std::uint8_t> bytes, const fs::path& from) override {
    if (on_write) on_write();
    return real().write_new_file(path, bytes, from);
  }
};

// Attempts are told apart by the exact text: "0.2.0" twice gives one task, and "v0.2.0" counts as
// another version and gives a second. "0.1.0", equal to the current version, gives no task and is
// not recorded as attempted. The printed line puts its own "v" in front, hence "vv0.2.0".
TEST_F(UpdaterTest, EachVersionTextStartsOneTask) {
  const auto updater = make();
  auto announcement = signed_announcement("0.2.0");
  on_update_announced(updater, announcement);
  on_update_announced(updater, announcement);
  announcement.version_available = "v0.2.0";
  announcement.mandatory = true;
  on_update_announced(updater, announcement);
  announcement.version_available = "0.1.0";
  on_update_announced(updater, announcement);
  EXPECT_EQ(queue_.tasks.size(), 2U);
  EXPECT_EQ(sink_->out_lines(),
            (std::vector<std::string>{
                "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false",
                "[OTA UPDATER] New version available: vv0.2.0 (Current: v0.1.0) | Mandatory: true",
            }));
  EXPECT_TRUE(updater->was_attempted("0.2.0"));
  EXPECT_TRUE(updater->was_attempted("v0.2.0"));
  EXPECT_FALSE(updater->was_attempted("0.1.0"));
  EXPECT_EQ(factory_calls_, 0) << "accepting an announcement must not create the HTTP client";
}

TEST_F(UpdaterTest, ConcurrentAnnouncementsOfOneVersionStartOneTask) {
  std::atomic<int> spawned{0};
  UpdaterConfig config;
  config.lines = sink_;
  config.file_system = &real_file_system();
  // Counts the task and drops it, so nothing is downloaded. The counter is atomic because any of
  // the eight threads may be the one that reaches the executor.
  config.executor = [&](std::function<void()>) { ++spawned; };
  const auto shared = std::make_shared<Updater>(std::move(config));
  const auto announcement = signed_announcement("0.3.0");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { on_update_announced(shared, announcement); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(spawned.load(), 1);
  EXPECT_EQ(sink_->out_lines().size(), 1U);
}

TEST_F(UpdaterTest, SignedUpdateIsDownloadedAndSwappedIn) {
  const auto updater = make();
  on_update_announced(updater, signed_announcement("0.2.0"));
  queue_.run_all();
  EXPECT_EQ(sink_->err_lines(), std::vector<std::string>{});
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
  EXPECT_EQ(read_file(dir_ / "brenquil-pipeline.old"), "old build");
  const auto out = sink_->out_lines();
  // ASSERT rather than EXPECT, because out[3] below would read past the end of a shorter list.
  ASSERT_EQ(out.size(), 4U);
  EXPECT_EQ(out[3], "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                        exe_.string());
  EXPECT_EQ(client_->urls(), std::vector<std::string>{std::string(DOWNLOAD_URL)});
  EXPECT_EQ(factory_calls_, 1);
}

// Calls update_task directly, so that "0.1.0", which on_update_announced would drop, still reaches
// the task's own version check. Each case must print exactly one error line, leave the old build
// in place and still count its version as attempted.
TEST_F(UpdaterTest, TaskFailuresPrintOneLine) {
  struct Case {
    std::string what;
    std::function<void(UpdateMetadata&, UpdaterTest&)> change;
    std::optional<fs::path> exe;
    std::string line;
  };
  const std::string download = "[OTA UPDATER] Background download failed: ";
  const std::vector<Case> cases = {
      {"not newer", [](UpdateMetadata& m, UpdaterTest&) { m.version_available = "0.1.0"; }, exe_,
       download + "Available version '0.1.0' is not newer than current '0.1.0'"},
      {"capital scheme",
       [](UpdateMetadata& m, UpdaterTest&) { m.download_url = "HTTPS://updates.example/x"; }, exe_,
       download + "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
                  "HTTPS://updates.example/x"},
      {"userinfo hides the host",
       [](UpdateMetadata& m, UpdaterTest&) { m.download_url = "http://localhost:1@evil.example/"; },
       exe_,
       download + "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
                  "http://localhost:1@evil.example/"},
      {"bare https scheme: request fails",
       [](UpdateMetadata& m, UpdaterTest& t) {
         // This URL is expected to get past the HTTPS check and fail only when the request is
         // sent; the reply is set up to make that happen.
         m.download_url = "https://";
         t.client_->respond = [](std::string_view) { return FakeHttpClient::Reply{0, "", true}; };
       },
       exe_, download + "Failed to send update download request"},
      {"no HTTP client", [](UpdateMetadata&, UpdaterTest& t) { t.client_available_ = false; }, exe_,
       download + "Failed to send update download request"},
      {"not found",
       [](UpdateMetadata&, UpdaterTest& t) {
         t.client_->respond = [](std::string_view) { return FakeHttpClient::Reply{404, "gone"}; };
       },
       exe_, download + "Update server returned HTTP error: 404 Not Found"},
      {"unsigned", [](UpdateMetadata& m, UpdaterTest&) { m.signature_hex.reset(); }, exe_,
       download + "[OTA SECURITY] CRITICAL: Update v0.2.0 rejected \u2014 Ed25519 signature "
                  "absent. All OTA binaries MUST carry a server-signed Ed25519 signature. "
                  "Unsigned binary discarded."},
      {"no executable path", [](UpdateMetadata&, UpdaterTest&) {}, std::nullopt,
       "[OTA UPDATER] Failed to apply binary swap: Failed to resolve current running executable "
       "path"},
  };
  for (const auto& c : cases) {
    // A new sink for each case, since err_lines() is compared as a whole and earlier lines would
    // add to it. It must be replaced before make(), which hands the current one to the Updater.
    sink_ = std::make_shared<test_support::RecordingSink>();
    client_ = std::make_shared<FakeHttpClient>();
    client_->respond = [](std::string_view) { return FakeHttpClient::Reply{200, NEW_BUILD}; };
    client_available_ = true;
    auto announcement = signed_announcement("0.2.0");
    // Runs after the defaults are restored and before make(), so a case changes only its own
    // Updater and announcement.
    c.change(announcement, *this);
    const auto updater = make(c.exe);
    update_task(updater, announcement);
    EXPECT_EQ(sink_->err_lines(), std::vector<std::string>{c.line}) << c.what;
    EXPECT_TRUE(updater->was_attempted(announcement.version_available)) << c.what;
    EXPECT_EQ(read_file(exe_), "old build") << c.what;
  }
}

TEST_F(UpdaterTest, ShutdownWaitsForASwapThatHasBegun) {
  const auto updater = make();
  // Held by the test in place of a running swap; shutdown() on the other thread has to wait for
  // it.
  std::unique_lock swapping(updater->swap_lock());  // as a swap holds it
  std::atomic<bool> returned{false};
  std::thread exiting([&] {
    updater->shutdown();
    returned = true;
  });
  while (!updater->ending()) std::this_thread::yield();
  // The pause starts only once ending() is true, so shutdown() is known to have begun. A slow
  // machine cannot make the test fail here, since the lock is still held.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time to return, if it would
  // EXPECT, not ASSERT: returning early would destroy a thread that is still joinable, which ends
  // the whole program.
  EXPECT_FALSE(returned.load());
  // Must come before join(), or both threads would wait for each other.
  swapping.unlock();
  exiting.join();
  EXPECT_TRUE(returned.load());
}

TEST_F(UpdaterTest, ShutdownCancelsAndSilencesLaterWork) {
  const auto updater = make();
  // Creates the client before the shutdown, so that there is one to cancel. After the shutdown the
  // same call must yield none.
  ASSERT_TRUE(updater->http_client());
  on_update_announced(updater, signed_announcement("0.2.0"));
  updater->shutdown();
  EXPECT_TRUE(client_->cancelled());
  // The task was queued before the shutdown but runs after it: it must print no error and leave
  // the executable alone.
  queue_.run_all();
  EXPECT_EQ(sink_->err_lines(), std::vector<std::string>{});
  EXPECT_EQ(read_file(exe_), "old build");
  EXPECT_FALSE(updater->http_client());
}

// A build that could not be put in place is not downloaded.
TEST_F(UpdaterTest, SwapThatCannotHappenFailsBeforeTheDownload) {
  const std::string swap = "[OTA UPDATER] Failed to apply binary swap: ";
  struct Case {
    std::string what;
    std::optional<fs::path> exe;
    std::error_code probe_error;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no executable path",
       std::nullopt,
       {},
       swap + "Failed to resolve current running executable path"},
      {"executable path without directory",
       fs::path("brenquil-pipeline"),
       {},
       swap + "Cannot determine parent directory of current executable"},
      {"directory that is gone",
       dir_ / "gone" / "brenquil-pipeline",
       {},
       swap + "Failed to write new binary to staging path"},
      {"directory without write permission", exe_,
       std::make_error_code(std::errc::permission_denied),
       swap + "Failed to write new binary to staging path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink_ = std::make_shared<test_support::RecordingSink>();
    client_ = std::make_shared<FakeHttpClient>();
    // Counts from zero for each case, as the fixture's counter outlives the Updater of one round.
    factory_calls_ = 0;
    RefusingFileSystem refusing;
    refusing.probe_error = c.probe_error;
    file_system_ = &refusing;
    const auto updater = make(c.exe);
    update_task(updater, signed_announcement("0.2.0"));
    EXPECT_EQ(sink_->err_lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(sink_->out_lines(), std::vector<std::string>{}) << "no download line";
    EXPECT_EQ(client_->urls(), std::vector<std::string>{}) << "no request";
    EXPECT_EQ(factory_calls_, 0) << "no HTTP client either";
    EXPECT_EQ(read_file(exe_), "old build");
    // The local file system dies at the end of this round, so the fixture must not keep pointing
    // at it.
    file_system_ = &real_file_system();
  }
}

// Two instances of the program, both announced the same update: the second
// to swap finds it in place and keeps the backup of the old build.
TEST_F(UpdaterTest, SecondInstanceFindsTheUpdateInPlace) {
  const auto first = make();
  update_task(first, signed_announcement("0.2.0"));
  ASSERT_EQ(sink_->err_lines(), std::vector<std::string>{});
  ASSERT_EQ(read_file(exe_), NEW_BUILD);

  sink_ = std::make_shared<test_support::RecordingSink>();
  // Stands for another process. The id is part of the staging file's name, so this instance would
  // use .update_new_8.tmp, which must not be left behind.
  process_id_ = 8;
  const auto second = make();
  update_task(second, signed_announcement("0.2.0"));
  EXPECT_EQ(sink_->err_lines(), std::vector<std::string>{});
  const auto out = sink_->out_lines();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "[OTA UPDATER] The executable at " + exe_.string() +
                            " is already v0.2.0; nothing to swap");
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
  // A second swap would have moved the new build into the backup, and the old build would be lost.
  EXPECT_EQ(read_file(dir_ / "brenquil-pipeline.old"), "old build");
  EXPECT_FALSE(fs::exists(dir_ / ".update_new_8.tmp"));
}

// The thread pool would end the program for an exception that leaves a task.
TEST_F(UpdaterTest, ExceptionInATaskIsReportedAndTheProgramGoesOn) {
  struct Case {
    std::string what;
    std::function<void(UpdaterTest&, RefusingFileSystem&)> arm;
    std::string line;
  };
  const std::string download = "[OTA UPDATER] Background download failed: internal error: ";
  const std::string swap = "[OTA UPDATER] Failed to apply binary swap: internal error: ";
  const std::vector<Case> cases = {
      {"HTTP client throws",
       [](UpdaterTest& t, RefusingFileSystem&) {
         t.client_->respond = [](std::string_view) -> FakeHttpClient::Reply {
           throw std::runtime_error("transport exploded");
         };
       },
       download + "transport exploded"},
      {"HTTP client factory throws",
       [](UpdaterTest& t, RefusingFileSystem&) { t.throw_from_factory_ = true; },
       download + "unknown exception"},
      {"check before the download throws",
       [](UpdaterTest&, RefusingFileSystem& f) {
         // A throw in this early check is reported under the download prefix, although an ordinary
         // refusal by the same probe is reported as a failed swap.
         f.on_probe = [] { throw std::length_error("probe name too long"); };
       },
       download + "probe name too long"},
      {"swap throws",
       [](UpdaterTest&, RefusingFileSystem& f) {
         f.on_write = [] { throw std::runtime_error("disk exploded"); };
       },
       swap + "disk exploded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink_ = std::make_shared<test_support::RecordingSink>();
    client_ = std::make_shared<FakeHttpClient>();
    client_->respond = [](std::string_view) { return FakeHttpClient::Reply{200, NEW_BUILD}; };
    client_available_ = true;
    // Undoes the factory case; otherwise the flag would stay set and the following cases would
    // fail in the factory instead of at their own point.
    throw_from_factory_ = false;
    RefusingFileSystem file_system;
    c.arm(*this, file_system);
    file_system_ = &file_system;
    const auto updater = make();
    on_update_announced(updater, signed_announcement("0.2.0"));
    // queue_ is shared by all rounds, so a count of one also shows that the previous run_all left
    // nothing behind.
    ASSERT_EQ(queue_.tasks.size(), 1U);
    EXPECT_NO_THROW(queue_.run_all());
    EXPECT_EQ(sink_->err_lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(read_file(exe_), "old build");
    // No backup may exist either: in the swap case the write of the new file throws before the old
    // build has been touched.
    EXPECT_FALSE(fs::exists(dir_ / "brenquil-pipeline.old"));
    file_system_ = &real_file_system();
  }
}

}  // namespace
}  // namespace self_update
