#include "self_update/swap.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <expected>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "digest/sha256.hpp"
#include "self_update/build_version.hpp"
#include "self_update/testing/fakes.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

using test_support::RecordingSink;

// The real file system with failures switched on per operation.
class FaultyFileSystem : public test_support::ForwardingFileSystem {
 public:
  std::error_code write_error, link_error, rename_aside_error, rename_in_error, rename_back_error,
      lock_error, probe_error, read_error;
  std::function<void()> on_write;      // runs inside each write, before the file exists
  std::function<void()> on_exists;     // runs inside each check of an entry (the backup path)
  std::function<void()> on_rename_in;  // runs inside the rename of the staging file

  bool exists(const fs::path& path) override {
    if (on_exists) on_exists();
    return real().exists(path);
  }
  std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const fs::path& path, std::span<const std::uint8_t> bytes, const fs::path& from) override {
    if (on_write) on_write();
    if (write_error) return std::unexpected(write_error);
    return real().write_new_file(path, bytes, from);
  }
  std::error_code probe_new_file(const fs::path& directory) override {
    if (probe_error) return probe_error;
    return real().probe_new_file(directory);
  }
  std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
      const fs::path& path, std::uint64_t max_bytes) override {
    if (read_error) return std::unexpected(read_error);
    return real().read_file(path, max_bytes);
  }
  std::error_code hard_link(const fs::path& existing, const fs::path& link) override {
    if (link_error) return link_error;
    return real().hard_link(existing, link);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    const std::string name = from.filename().string();
    if (name.starts_with(".update_new_") && on_rename_in) on_rename_in();
    if (rename_in_error && name.starts_with(".update_new_")) return rename_in_error;
    if (rename_back_error && name.ends_with(".old")) return rename_back_error;
    if (rename_aside_error && !name.starts_with(".update_new_") && !name.ends_with(".old")) {
      return rename_aside_error;
    }
    return real().rename(from, to);
  }
  std::expected<std::unique_ptr<FileLock>, std::error_code> try_lock_exclusive(
      const fs::path& path) override {
    if (lock_error) return std::unexpected(lock_error);
    return real().try_lock_exclusive(path);
  }
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

constexpr std::uint64_t PID = 4242;
constexpr std::string_view OLD_BUILD = "old build";
constexpr std::string_view NEW_BUILD = "new build";
// The version every swap here is told it puts in place.
constexpr std::string_view ANNOUNCED = "0.2.0";

// A build whose marker declares `version`.
std::string marked_build(std::string_view version, std::string_view rest) {
  return std::string(BUILD_VERSION_MARKER_PREFIX) + std::string(version) + '\0' + std::string(rest);
}

class ApplyBinarySwap : public ::testing::Test {
 protected:
  std::mutex swap_lock_;  // as the updater owns one
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("swap_test_" + std::to_string(random()));
    fs::create_directories(dir_);
    exe_ = dir_ / "brenquil-pipeline";
    write_file(exe_, OLD_BUILD);
    fs::permissions(exe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Whether the file system keeps POSIX permission bits (Windows has only a
    // read-only attribute), read before any swap.
    keeps_permission_bits_ = fs::status(exe_).permissions() ==
                             (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Result<SwapOutcome> swap(std::string_view build, std::string_view digest_text,
                           FileSystem& file_system, std::uint64_t process_id = PID) {
    const SwapContext context{exe_, process_id, file_system, sink_, swap_lock_, nullptr};
    return apply_binary_swap(bytes_of(build), digest_text, ANNOUNCED, context);
  }
  Result<SwapOutcome> swap(std::string_view build = NEW_BUILD) {
    return swap(build, digest::sha256_hex(build), real_file_system());
  }
  // What is at `path`: its bytes, or "<absent>".
  static std::string contents(const fs::path& path) {
    return fs::exists(fs::symlink_status(path)) ? read_file(path) : "<absent>";
  }

  fs::path staging() const { return dir_ / ".update_new_4242.tmp"; }
  bool keeps_permission_bits() const { return keeps_permission_bits_; }
  fs::path backup() const { return dir_ / "brenquil-pipeline.old"; }
  fs::path lock_file() const { return dir_ / ".brenquil-pipeline.update.lock"; }

  fs::path dir_, exe_;
  bool keeps_permission_bits_ = false;
  RecordingSink sink_;
};

TEST_F(ApplyBinarySwap, PutsNewBuildInPlaceAndKeepsOldAsBackup) {
  std::string upper = digest::sha256_hex(NEW_BUILD);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto result = swap(NEW_BUILD, upper, real_file_system());
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
  EXPECT_EQ(read_file(backup()), OLD_BUILD);
  EXPECT_FALSE(fs::exists(staging()));
  if (keeps_permission_bits()) {
    EXPECT_EQ(fs::status(exe_).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  EXPECT_EQ(sink_.out_lines(),
            std::vector<std::string>{
                "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                exe_.string()});
}

TEST_F(ApplyBinarySwap, BackupNameKeepsTheExtension) {
  exe_ = dir_ / "tool.exe";
  write_file(exe_, OLD_BUILD);
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(dir_ / "tool.exe.old"), OLD_BUILD);
}

TEST_F(ApplyBinarySwap, SecondSwapOfOneRunReplacesTheFirstBackup) {
  ASSERT_TRUE(swap("build 2"));
  write_file(backup().string() + "-unrelated", "x");
  const auto result = swap("build 3");
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(exe_), "build 3");
  EXPECT_EQ(read_file(backup()), "build 2");
}

TEST_F(ApplyBinarySwap, RefusesBeforeTouchingFiles) {
  struct Case {
    std::string what;
    std::optional<fs::path> exe;
    std::string digest_text;
    std::string message;
  };
  const std::string good = digest::sha256_hex(NEW_BUILD);
  const Case cases[] = {
      {"digest with trailing line feed", exe_, good + "\n",
       "Binary swap aborted: SHA-256 digest mismatch. Expected: " + good + "\n, Got: " + good},
      {"digest one digit short", exe_, good.substr(1),
       "Binary swap aborted: SHA-256 digest mismatch. Expected: " + good.substr(1) +
           ", Got: " + good},
      {"no executable path", std::nullopt, good,
       "Failed to resolve current running executable path"},
      {"executable path without directory", fs::path("brenquil-pipeline"), good,
       "Cannot determine parent directory of current executable"},
  };
  for (const auto& c : cases) {
    const SwapContext context{c.exe, PID, real_file_system(), sink_, swap_lock_, nullptr};
    const auto result = apply_binary_swap(bytes_of(NEW_BUILD), c.digest_text, ANNOUNCED, context);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
    EXPECT_EQ(read_file(exe_), OLD_BUILD) << c.what;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
    EXPECT_FALSE(fs::exists(backup())) << c.what;
  }
  EXPECT_TRUE(sink_.out_lines().empty());
}

TEST_F(ApplyBinarySwap, AbandonedWhenTheProgramIsEnding) {
  const std::atomic<bool> ending{true};
  const SwapContext context{exe_, PID, real_file_system(), sink_, swap_lock_, &ending};
  const auto result =
      apply_binary_swap(bytes_of(NEW_BUILD), digest::sha256_hex(NEW_BUILD), ANNOUNCED, context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Update abandoned: the program is ending");
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
}

TEST_F(ApplyBinarySwap, FailedStagingWriteLeavesOldBuildAndNoStagingFile) {
  FaultyFileSystem faulty;
  faulty.write_error = std::make_error_code(std::errc::no_space_on_device);
  const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to write new binary to staging path");
  EXPECT_EQ(result.error().os_error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ApplyBinarySwap, StagingPathThatCannotBeClearedFailsTheWrite) {
  fs::create_directories(staging() / "inner");
  const auto result = swap();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to write new binary to staging path");
  EXPECT_EQ(result.error().os_error(), std::errc::file_exists);
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
}

TEST_F(ApplyBinarySwap, LinkPlantedAtStagingPathIsNotFollowed) {
  const fs::path victim = dir_ / "victim";
  write_file(victim, "untouched");
  std::error_code no_links;
  fs::create_symlink(victim, staging(), no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
  // A link planted between the removal and the creation is refused too.
  FaultyFileSystem faulty;
  int planted = 0;
  faulty.on_write = [&] {
    if (planted++ == 0) fs::create_symlink(victim, staging());
  };
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(read_file(exe_), NEW_BUILD);

  const auto raced = swap("build 3", digest::sha256_hex("build 3"), faulty);
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().message(), "Failed to write new binary to staging path");
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
}

TEST_F(ApplyBinarySwap, StaleBackupFileIsReplaced) {
  write_file(backup(), "stale");
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(backup()), OLD_BUILD);
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
}

TEST_F(ApplyBinarySwap, StaleBackupDirectoryFailsAtMovingAside) {
  fs::create_directories(backup() / "keep");
  const auto result = swap();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to rename currently running executable to .old");
  EXPECT_TRUE(result.error().os_error()) << "the rename's error travels as the cause";
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
  EXPECT_TRUE(fs::is_directory(backup() / "keep"));
  EXPECT_EQ(read_file(staging()), NEW_BUILD);  // left behind, as for any failure there
}

TEST_F(ApplyBinarySwap, DanglingLinkAtBackupPathIsRemovedAndTheOldBuildLinked) {
  const fs::path probe = dir_ / "probe";
  if (real_file_system().hard_link(exe_, probe)) GTEST_SKIP() << "the swap does not link here";
  fs::remove(probe);
  std::error_code no_links;
  fs::create_symlink(dir_ / "nowhere", backup(), no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
  // Moving the old build aside would fail: only the linked path can succeed.
  FaultyFileSystem faulty;
  faulty.rename_aside_error = std::make_error_code(std::errc::permission_denied);
  const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_FALSE(fs::is_symlink(backup()));
  EXPECT_EQ(read_file(backup()), OLD_BUILD);
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(ApplyBinarySwap, SetIdAndStickyBitsAreNotCopied) {
  struct Case {
    fs::perms old_build;
    fs::perms new_build;
  };
  const Case cases[] = {
      {fs::perms(04755), fs::perms(0755)},
      {fs::perms(02750), fs::perms(0750)},
      {fs::perms(01700), fs::perms(0700)},
  };
  int tried = 0;
  for (const auto& c : cases) {
    const std::string what = "old build mode " + std::to_string(static_cast<int>(c.old_build));
    std::error_code ec;
    fs::permissions(exe_, c.old_build, ec);
    if (ec || fs::status(exe_).permissions() != c.old_build) continue;  // not settable here
    ++tried;
    const std::string build = "build for " + what;
    const auto result = swap(build, digest::sha256_hex(build), real_file_system());
    ASSERT_TRUE(result) << what << ": " << result.error().chain();
    EXPECT_EQ(read_file(exe_), build) << what;
    EXPECT_EQ(static_cast<int>(fs::status(exe_).permissions()), static_cast<int>(c.new_build))
        << what;
  }
  if (tried == 0) GTEST_SKIP() << "these mode bits cannot be set here";
}

TEST(RealFileSystemLock, ExcludesASecondHolderUntilReleased) {
  std::random_device random;
  const fs::path dir = fs::temp_directory_path() / ("lock_test_" + std::to_string(random()));
  fs::create_directories(dir);
  const fs::path path = dir / ".tool.update.lock";
  FileSystem& real = real_file_system();
  {
    auto first = real.try_lock_exclusive(path);
    ASSERT_TRUE(first) << "first lock: " << first.error().message();
    const auto second = real.try_lock_exclusive(path);
    ASSERT_FALSE(second) << "second lock while the first is held";
    EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again)
        << "second lock: " << second.error().message();
    first->reset();
    const auto third = real.try_lock_exclusive(path);
    EXPECT_TRUE(third) << "lock after release: " << third.error().message();
  }
  EXPECT_TRUE(fs::exists(path)) << "the lock file stays";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(ApplyBinarySwap, LockHeldElsewhereOrRefusedStopsTheSwapBeforeWriting) {
  const std::string busy = "another update of this executable is in progress";
  const std::error_code again = std::make_error_code(std::errc::resource_unavailable_try_again);
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  struct Case {
    std::string what;
    bool held_by_another;
    std::error_code lock_error;
    std::string message;
    std::error_code cause;
  };
  const Case cases[] = {
      {"lock file held by another instance", true, {}, busy, again},
      {"lock refused as held", false, again, busy, again},
      {"lock file cannot be opened", false, denied, "Failed to write new binary to staging path",
       denied},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FileLock> other;
    if (c.held_by_another) {
      auto held = real_file_system().try_lock_exclusive(lock_file());
      ASSERT_TRUE(held) << c.what << ": " << held.error().message();
      other = *std::move(held);
    }
    FaultyFileSystem faulty;
    faulty.lock_error = c.lock_error;
    bool wrote = false;
    faulty.on_write = [&] { wrote = true; };
    const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
    EXPECT_EQ(result.error().os_error(), c.cause) << c.what;
    EXPECT_FALSE(wrote) << c.what;
    EXPECT_EQ(read_file(exe_), OLD_BUILD) << c.what;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
    EXPECT_FALSE(fs::exists(backup())) << c.what;
  }
  EXPECT_TRUE(sink_.out_lines().empty());
}

TEST_F(ApplyBinarySwap, MovedExecutableFailsAtMovingAsideAndKeepsStagingFile) {
  const fs::path moved = dir_ / "moved";
  fs::rename(exe_, moved);
  const auto result = swap();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to rename currently running executable to .old");
  EXPECT_TRUE(result.error().os_error()) << "the rename's error travels as the cause";
  EXPECT_FALSE(fs::exists(exe_));
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(read_file(moved), OLD_BUILD);
  EXPECT_EQ(read_file(staging()), NEW_BUILD);
  if (keeps_permission_bits()) {
    const fs::perms mode = fs::status(staging()).permissions();
    EXPECT_EQ(mode & ~fs::perms(0755), fs::perms::none) << "default mode, narrowed by the umask";
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << "default mode keeps owner exec";
  }
}

TEST_F(ApplyBinarySwap, ReplacedStagingFileIsNotSwappedIn) {
#ifdef _WIN32
  GTEST_SKIP() << "the written file is not told apart from another here";
#else
  const std::error_code stale(ESTALE, std::generic_category());
  const std::string message =
      "Failed to swap new binary into place, rolled back: " + stale.message() + " (os error " +
      std::to_string(stale.value()) + ")";
  struct Case {
    std::string what;
    bool link_works;
  };
  const Case cases[] = {{"linked backup", true}, {"renamed aside", false}};
  for (const auto& c : cases) {
    SetUp();
    FaultyFileSystem faulty;
    if (!c.link_works) faulty.link_error = std::make_error_code(std::errc::operation_not_supported);
    // After the staging file is written, another file takes its name.
    faulty.on_exists = [&] {
      fs::remove(staging());
      write_file(staging(), "planted build");
    };
    const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), message) << c.what;
    EXPECT_EQ(result.error().os_error(), stale) << c.what;
    EXPECT_EQ(read_file(exe_), OLD_BUILD) << c.what;
    EXPECT_FALSE(fs::exists(backup())) << c.what;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
    TearDown();
  }
  EXPECT_TRUE(sink_.out_lines().empty());
#endif
}

TEST_F(ApplyBinarySwap, OnlyMissingLinkSupportFallsBackToRenamingAside) {
  struct Case {
    std::string what;
    std::error_code link_error;
    bool renamed_aside;  // otherwise the swap fails at moving the old build aside
  };
  const auto generic = [](int value) { return std::error_code(value, std::generic_category()); };
  const Case cases[] = {
      {"EPERM (no links here, or protected_hardlinks)", generic(EPERM), true},
      {"EOPNOTSUPP", generic(EOPNOTSUPP), true},
      {"ENOTSUP", generic(ENOTSUP), true},
      {"ENOSYS", generic(ENOSYS), true},
      {"operation_not_supported, as Windows reports it",
       std::make_error_code(std::errc::operation_not_supported), true},
      {"EEXIST", generic(EEXIST), false},
      {"EACCES", generic(EACCES), false},
      {"ENOSPC", generic(ENOSPC), false},
      {"EIO", generic(EIO), false},
      {"EMLINK", generic(EMLINK), false},
      {"EXDEV", generic(EXDEV), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    FaultyFileSystem faulty;
    faulty.link_error = c.link_error;
    const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
    if (c.renamed_aside) {
      ASSERT_TRUE(result) << result.error().chain();
      EXPECT_EQ(read_file(exe_), NEW_BUILD);
      EXPECT_EQ(read_file(backup()), OLD_BUILD);
      EXPECT_FALSE(fs::exists(staging()));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "Failed to rename currently running executable to .old");
      EXPECT_EQ(result.error().os_error(), c.link_error);
      EXPECT_EQ(read_file(exe_), OLD_BUILD);
      EXPECT_EQ(contents(backup()), "<absent>");
      EXPECT_EQ(read_file(staging()), NEW_BUILD);  // left behind, as for any failure there
    }
  }
}

TEST_F(ApplyBinarySwap, FailedMoveAsideKeepsStagingFile) {
  FaultyFileSystem faulty;
  faulty.link_error = std::make_error_code(std::errc::operation_not_supported);
  faulty.rename_aside_error = std::make_error_code(std::errc::permission_denied);
  const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to rename currently running executable to .old");
  EXPECT_EQ(result.error().os_error(), std::errc::permission_denied);
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
  EXPECT_EQ(read_file(staging()), NEW_BUILD);
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(ApplyBinarySwap, FailedSwapInRollsBack) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const std::string message =
      "Failed to swap new binary into place, rolled back: " + denied.message() + " (os error " +
      std::to_string(denied.value()) + ")";
  struct Case {
    std::string what;
    bool link_works;
    bool rename_back_works;
    bool exe_has_old_build;
    bool backup_has_old_build;
  };
  const Case cases[] = {
      {"linked backup", true, true, true, false},
      {"renamed aside, renamed back", false, true, true, false},
      {"renamed aside, rename back failed", false, false, false, true},
  };
  for (const auto& c : cases) {
    SetUp();
    FaultyFileSystem faulty;
    if (!c.link_works) faulty.link_error = std::make_error_code(std::errc::operation_not_supported);
    if (!c.rename_back_works) faulty.rename_back_error = denied;
    faulty.rename_in_error = denied;
    const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), message) << c.what;
    EXPECT_EQ(result.error().os_error(), denied) << c.what;
    EXPECT_EQ(fs::exists(exe_) ? read_file(exe_) : "<absent>",
              c.exe_has_old_build ? OLD_BUILD : "<absent>")
        << c.what;
    EXPECT_EQ(fs::exists(backup()) ? read_file(backup()) : "<absent>",
              c.backup_has_old_build ? OLD_BUILD : "<absent>")
        << c.what;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
    TearDown();
  }
  EXPECT_TRUE(sink_.out_lines().empty());
}

// Counts swaps that are between writing the staging file and their last step
// at the same time.
class OverlapDetector : public FaultyFileSystem {
 public:
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const fs::path& path, std::span<const std::uint8_t> bytes, const fs::path& from) override {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    return FaultyFileSystem::write_new_file(path, bytes, from);
  }
  std::error_code sync_directory(const fs::path& directory) override {
    inside.fetch_sub(1);
    return FaultyFileSystem::sync_directory(directory);
  }
};

TEST_F(ApplyBinarySwap, ConcurrentSwapsRunOneAfterTheOther) {
  OverlapDetector detector;
  constexpr int THREADS = 4;
  std::vector<std::string> builds;
  for (int i = 0; i < THREADS; ++i) builds.push_back("build " + std::to_string(i));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const auto& build : builds) {
    threads.emplace_back([&, build] {
      if (!swap(build, digest::sha256_hex(build), detector)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(detector.overlapped.load());
  const std::string now = read_file(exe_);
  const std::string previous = read_file(backup());
  EXPECT_NE(std::find(builds.begin(), builds.end(), now), builds.end()) << now;
  EXPECT_NE(std::find(builds.begin(), builds.end(), previous), builds.end()) << previous;
  EXPECT_NE(now, previous);
  EXPECT_EQ(sink_.out_lines().size(), static_cast<std::size_t>(THREADS));
}

TEST_F(ApplyBinarySwap, CheckBeforeDownloadingRefusesWhatTheSwapWouldRefuse) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const std::error_code read_only = std::make_error_code(std::errc::read_only_file_system);
  struct Case {
    std::string what;
    std::optional<fs::path> exe;
    std::error_code probe_error;  // of the fake; none: the real file system decides
    std::string message;
    std::error_condition cause;  // as the system reports it, compared by meaning
  };
  const Case cases[] = {
      {"no executable path",
       std::nullopt,
       {},
       "Failed to resolve current running executable path",
       {}},
      {"executable path without directory",
       fs::path("brenquil-pipeline"),
       {},
       "Cannot determine parent directory of current executable",
       {}},
      {"directory that is gone",
       dir_ / "gone" / "brenquil-pipeline",
       {},
       "Failed to write new binary to staging path",
       std::errc::no_such_file_or_directory},
      {"directory without write permission", exe_, denied,
       "Failed to write new binary to staging path", denied.default_error_condition()},
      {"read-only file system", exe_, read_only, "Failed to write new binary to staging path",
       read_only.default_error_condition()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyFileSystem faulty;
    faulty.probe_error = c.probe_error;
    const SwapContext context{c.exe, PID, faulty, sink_, swap_lock_, nullptr};
    const auto result = check_swap_possible(context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(result.error().os_error(), c.cause);
  }

  const SwapContext context{exe_, PID, real_file_system(), sink_, swap_lock_, nullptr};
  const auto possible = check_swap_possible(context);
  ASSERT_TRUE(possible) << possible.error().chain();
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"brenquil-pipeline"}) << "the probe leaves nothing";
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
  EXPECT_TRUE(sink_.out_lines().empty());
}

TEST_F(ApplyBinarySwap, RealFileSystemReadsWholeFilesUpToTheLimit) {
  FileSystem& real = real_file_system();
  const auto whole = real.read_file(exe_, OLD_BUILD.size());
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(std::string(whole->begin(), whole->end()), OLD_BUILD);

  const auto longer = real.read_file(exe_, OLD_BUILD.size() - 1);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), std::errc::file_too_large);

  const auto missing = real.read_file(dir_ / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// Another instance of the program may have swapped the same update in while
// this one downloaded it.
TEST_F(ApplyBinarySwap, BuildAlreadyInPlaceIsNotSwappedAgain) {
  const std::string backup_before = "the only backup of the old build";
  struct Case {
    std::string what;
    std::string in_place;
    std::error_code read_error;
    std::string version_in_place;  // empty: swapped as usual
  };
  const Case cases[] = {
      {"the announced version", marked_build("0.2.0", "by another instance"), {}, "0.2.0"},
      {"a newer version", marked_build("0.3.0", "newer"), {}, "0.3.0"},
      {"the same version spelled otherwise", marked_build("0.2", "same"), {}, "0.2"},
      {"an older version", marked_build("0.1.0", "older"), {}, ""},
      {"no marker", std::string(OLD_BUILD), {}, ""},
      {"two markers", marked_build("0.2.0", "") + marked_build("0.2.0", ""), {}, ""},
      {"a marker cut off at the end", std::string(BUILD_VERSION_MARKER_PREFIX) + "0.2.0", {}, ""},
      {"a file that cannot be read", marked_build("0.2.0", "unreadable"),
       std::make_error_code(std::errc::permission_denied), ""},
      {"a file longer than any update", marked_build("0.2.0", "long"),
       std::make_error_code(std::errc::file_too_large), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::size_t lines_before = sink_.out_lines().size();
    write_file(exe_, c.in_place);
    write_file(backup(), backup_before);
    FaultyFileSystem faulty;
    faulty.read_error = c.read_error;
    bool wrote = false;
    faulty.on_write = [&] { wrote = true; };
    const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
    ASSERT_TRUE(result) << result.error().chain();
    if (!c.version_in_place.empty()) {
      EXPECT_EQ(*result, SwapOutcome::already_in_place);
      const auto lines = sink_.out_lines();
      EXPECT_EQ(
          std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                   lines.end()),
          std::vector<std::string>{"[OTA UPDATER] The executable at " + exe_.string() +
                                   " is already v" + c.version_in_place + "; nothing to swap"});
      EXPECT_FALSE(wrote);
      EXPECT_EQ(read_file(exe_), c.in_place);
      EXPECT_EQ(read_file(backup()), backup_before);
    } else {
      EXPECT_EQ(*result, SwapOutcome::swapped);
      EXPECT_EQ(read_file(exe_), NEW_BUILD);
      EXPECT_EQ(read_file(backup()), c.in_place);
    }
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// The real file system, but one path is stored under another name: for a
// name the file system at hand refuses.
class StandInName : public test_support::ForwardingFileSystem {
 public:
  StandInName(fs::path name, fs::path stand_in)
      : name_(std::move(name)), stand_in_(std::move(stand_in)) {}

  bool exists(const fs::path& path) override { return real().exists(map(path)); }
  std::error_code remove(const fs::path& path) override { return real().remove(map(path)); }
  std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const fs::path& path, std::span<const std::uint8_t> bytes, const fs::path& from) override {
    return real().write_new_file(map(path), bytes, map(from));
  }
  std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
      const fs::path& path, std::uint64_t max_bytes) override {
    return real().read_file(map(path), max_bytes);
  }
  std::error_code hard_link(const fs::path& existing, const fs::path& link) override {
    return real().hard_link(map(existing), map(link));
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return real().rename(map(from), map(to));
  }

 private:
  const fs::path& map(const fs::path& path) const { return path == name_ ? stand_in_ : path; }

  fs::path name_, stand_in_;
};

// A file name that is not valid Unicode: on Windows an unpaired UTF-16
// surrogate (NTFS allows it), elsewhere a byte that is not UTF-8. Where the
// file system at hand refuses the name (wine's does), the file is stored
// under a stand-in name and the swap still works on the odd one.
TEST_F(ApplyBinarySwap, PathThatIsNotUnicodeIsShownWithReplacementCharacters) {
  const std::string shown_name = "brenquil-\xef\xbf\xbd-pipeline";  // U+FFFD in UTF-8
  const fs::path odd = [this] {
    if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
      std::wstring name = L"brenquil-?-pipeline";
      name[9] = static_cast<wchar_t>(0xd800);
      return dir_ / name;
    } else {
      return dir_ / std::string("brenquil-\xff-pipeline");
    }
  }();
  std::error_code refused;
  { std::ofstream(odd, std::ios::binary) << OLD_BUILD; }
  const bool kept = fs::exists(odd, refused);
  const fs::path stored = kept ? odd : exe_;  // exe_ holds the old build already
  const char* const how = kept ? "under its own name" : "under a stand-in name";
  SCOPED_TRACE(how);
  RecordProperty("file_stored", how);
  StandInName file_system(odd, stored);
  exe_ = odd;
  const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), file_system);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(stored), NEW_BUILD);
  EXPECT_EQ(read_file(dir_ / "app.old"), OLD_BUILD) << "the backup's name stands in for it";
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(sink_.out_lines(),
            std::vector<std::string>{
                "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                dir_.string() + separator + shown_name});
}

// The swap lets an exception through (the update task reports it), but not
// before the old build is back where the executable was.
TEST_F(ApplyBinarySwap, ExceptionLeavesTheOldBuildInPlace) {
  struct Case {
    std::string what;
    bool link_works;
    bool throw_in_write;  // otherwise in the rename of the new build into place
  };
  const Case cases[] = {
      {"while writing the staging file", true, true},
      {"between link and rename", true, false},
      {"between the two renames", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    FaultyFileSystem faulty;
    if (!c.link_works) faulty.link_error = std::make_error_code(std::errc::operation_not_supported);
    const auto boom = [] { throw std::runtime_error("boom"); };
    if (c.throw_in_write) {
      faulty.on_write = boom;
    } else {
      faulty.on_rename_in = boom;
    }
    EXPECT_THROW((void)swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty), std::runtime_error);
    EXPECT_EQ(read_file(exe_), OLD_BUILD);
    EXPECT_EQ(contents(backup()), "<absent>");
    EXPECT_EQ(contents(staging()), "<absent>");
    const std::unique_lock free(swap_lock_, std::try_to_lock);
    EXPECT_TRUE(free.owns_lock()) << "the swap lock is released";
  }
  EXPECT_TRUE(sink_.out_lines().empty());
}

// A file system that works until its Nth operation has returned and then
// stops, as if the process had died there (killed, or the power cut): every
// later call does nothing and reports success.
class StoppingFileSystem : public test_support::ForwardingFileSystem {
 public:
  StoppingFileSystem(std::size_t operations, bool links) : left_(operations), links_(links) {}

  // Whether some operation did not happen.
  bool stopped() const { return stopped_; }

  bool exists(const fs::path& path) override { return go() ? real().exists(path) : false; }
  std::error_code remove(const fs::path& path) override {
    return go() ? real().remove(path) : std::error_code();
  }
  std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const fs::path& path, std::span<const std::uint8_t> bytes, const fs::path& from) override {
    if (go()) return real().write_new_file(path, bytes, from);
    return std::make_unique<NothingWritten>();
  }
  std::error_code probe_new_file(const fs::path& directory) override {
    return go() ? real().probe_new_file(directory) : std::error_code();
  }
  std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
      const fs::path& path, std::uint64_t max_bytes) override {
    if (go()) return real().read_file(path, max_bytes);
    return std::vector<std::uint8_t>();
  }
  std::error_code hard_link(const fs::path& existing, const fs::path& link) override {
    if (!go()) return {};
    if (!links_) return std::make_error_code(std::errc::operation_not_supported);
    return real().hard_link(existing, link);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return go() ? real().rename(from, to) : std::error_code();
  }
  std::expected<std::unique_ptr<FileLock>, std::error_code> try_lock_exclusive(
      const fs::path& path) override {
    if (go()) return real().try_lock_exclusive(path);
    return std::make_unique<FileLock>();
  }
  std::error_code sync_directory(const fs::path& directory) override {
    return go() ? real().sync_directory(directory) : std::error_code();
  }

 private:
  class NothingWritten : public WrittenFile {
   public:
    std::error_code is_at(const fs::path&) const override { return {}; }
  };

  // Whether this operation happens.
  bool go() {
    if (left_ == 0) {
      stopped_ = true;
      return false;
    }
    --left_;
    return true;
  }

  std::size_t left_;
  bool links_;
  bool stopped_ = false;
};

// Every state a swap can be stopped in, with no rollback run, leaves a whole
// build at the executable path, and the next run's swap (another process, a
// healthy file system) puts the new build in place with the old one as its
// backup. The one exception is the moment between the two renames of the
// swap without links (Windows): there the path is empty, the old build is
// the backup and the new one the staging file. The console event guard keeps
// Ctrl+C and closing the console out of that moment; a kill or a power cut
// can still meet it.
TEST_F(ApplyBinarySwap, EveryCrashStateLeavesAWholeBuild) {
  const std::string old_build = marked_build("0.1.0", "old build");
  const std::string new_build = marked_build("0.2.0", "new build");
  const fs::path probe = dir_ / "probe";
  const bool real_links = !real_file_system().hard_link(exe_, probe);
  struct Variant {
    std::string name;
    bool links;
  };
  const Variant variants[] = {{"link and rename", true}, {"two renames", false}};
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.name);
    if (variant.links && !real_links) continue;  // the real file system has no links here
    int between_renames = 0;
    bool completed = false;
    for (std::size_t operations = 0; !completed && operations < 64; ++operations) {
      SCOPED_TRACE("stopped after " + std::to_string(operations) + " operations");
      TearDown();
      SetUp();
      write_file(exe_, old_build);
      StoppingFileSystem crashing(operations, variant.links);
      (void)swap(new_build, digest::sha256_hex(new_build), crashing);
      completed = !crashing.stopped();

      const std::string at_exe = contents(exe_);
      if (at_exe == "<absent>") {
        ++between_renames;
        EXPECT_FALSE(variant.links) << "the path lacks a build only between two renames";
        EXPECT_EQ(contents(backup()), old_build);
        EXPECT_EQ(contents(staging()), new_build);
        continue;  // nothing at the path to run
      }
      EXPECT_TRUE(at_exe == old_build || at_exe == new_build)
          << "a whole build, byte for byte, not: " << at_exe;

      FaultyFileSystem healthy;
      if (!variant.links) {
        healthy.link_error = std::make_error_code(std::errc::operation_not_supported);
      }
      const auto next = swap(new_build, digest::sha256_hex(new_build), healthy, PID + 1);
      ASSERT_TRUE(next) << next.error().chain();
      EXPECT_EQ(*next, at_exe == new_build ? SwapOutcome::already_in_place : SwapOutcome::swapped);
      EXPECT_EQ(contents(exe_), new_build);
      EXPECT_EQ(contents(backup()), old_build);
    }
    EXPECT_TRUE(completed) << "the swap ends within the operations tried";
    EXPECT_EQ(between_renames, variant.links ? 0 : 1);
  }
}

}  // namespace
}  // namespace self_update
