/*
 * Runs apply_binary_swap on real files in a temporary directory and checks what the executable,
 * its .old backup and the staging file hold afterwards. The fixture puts an old build in place
 * before each test, and its swap helpers pass the new build, its digest and a SwapContext to the
 * call. FaultyFileSystem wraps the real file system, so a test can make one step fail or act at a
 * chosen moment while the other steps still happen on disk. One further test covers the exclusive
 * file lock on its own. Error messages are compared word for word, so a reworded message has to be
 * changed here too.
 */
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
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.hpp"
#include "digest/sha256.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;

using fakes::RecordingSink;

// The real file system with failures switched on per operation.
class FaultyFileSystem : public FileSystem {
 public:
  // A default error_code means success, so an operation fails only once a test has set its field.
  // Renaming has three fields because a single call serves three steps of a swap, which rename()
  // tells apart.
  std::error_code write_error, link_error, rename_aside_error, rename_in_error, rename_back_error,
      lock_error;
  std::function<void()> on_write;   // runs inside each write, before the file exists
  std::function<void()> on_exists;  // runs inside each check of an entry (the backup path)

  // The hook runs before the disk is asked, so the answer already reflects whatever the hook
  // changed.
  bool exists(const fs::path& path) override {
    if (on_exists) on_exists();
    return real().exists(path);
  }
  // Removal has no switch: tests that need it to fail put a real obstacle on disk, such as a
  // directory with something in it.
  std::error_code remove(const fs::path& path) override { return real().remove(path); }
  std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const fs::path& path, std::span<const std::uint8_t> bytes, const fs::path& from) override {
    // The hook comes before the error check, so it runs even for a write that is set to fail.
    if (on_write) on_write();
    if (write_error) return std::unexpected(write_error);
    return real().write_new_file(path, bytes, from);
  }
  std::error_code hard_link(const fs::path& existing, const fs::path& link) override {
    if (link_error) return link_error;
    return real().hard_link(existing, link);
  }
  // Recognises the step by the name being moved: .update_new_4242.tmp is the new build going in,
  // brenquil-pipeline.old is the backup coming back, and any other name is the executable moving
  // aside. The last condition excludes the first two names, or an error meant for moving aside
  // would hit the other steps as well.
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    const std::string name = from.filename().string();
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
  std::error_code sync_directory(const fs::path& directory) override {
    return real().sync_directory(directory);
  }

 private:
  static FileSystem& real() { return real_file_system(); }
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// file_size throws when the file is missing, so a caller that may find none has to check
// fs::exists first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// The unnamed stream is closed at the end of the statement, so the text can be read back as soon
// as this returns. An existing file is truncated.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Ends up in the staging file's name, which staging() spells out as .update_new_4242.tmp; the two
// must change together.
constexpr std::uint64_t PID = 4242;
constexpr std::string_view OLD_BUILD = "old build";
constexpr std::string_view NEW_BUILD = "new build";

// The tests share one sink and one swap lock per fixture, while the directory and the executable
// are set up by SetUp, which some tests call again for each of their cases.
class ApplyBinarySwap : public ::testing::Test {
 protected:
  std::mutex swap_lock_;  // as the updater owns one
  void SetUp() override {
    // The random number keeps test processes that run at the same time from meeting in one
    // directory.
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("swap_test_" + std::to_string(random()));
    fs::create_directories(dir_);
    exe_ = dir_ / "brenquil-pipeline";
    write_file(exe_, OLD_BUILD);
    // Mode 0750 rather than 0755: under the common umask 022 a build created with default
    // permissions would show 0755, so finding 0750 after a swap means that the old build's mode
    // was carried over.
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

  // The digest is a separate argument so that a test can pass text that differs from the computed
  // one. The null at the end of the context means that there is no flag for a program that is
  // ending.
  Status swap(std::string_view build, std::string_view digest_text, FileSystem& file_system) {
    const SwapContext context{exe_, PID, file_system, sink_, swap_lock_, nullptr};
    return apply_binary_swap(bytes_of(build), digest_text, context);
  }
  // The digest is computed from the build itself, so a failure of this form has a cause other than
  // a mismatch.
  Status swap(std::string_view build = NEW_BUILD) {
    return swap(build, digest::sha256_hex(build), real_file_system());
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
  // An upper-case digest has to be accepted, so the comparison must ignore the case of the hex
  // digits.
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
  // The suffix goes after the whole name, giving tool.exe.old and not tool.old. backup() still
  // names the fixture's usual executable, hence the path spelled out below.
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
    // nullopt stands for an executable path that could not be resolved.
    std::optional<fs::path> exe;
    std::string digest_text;
    std::string message;
  };
  const std::string good = digest::sha256_hex(NEW_BUILD);
  // The digest text is neither trimmed nor padded: with the line feed it has 65 characters,
  // without its first digit 63, and both appear unchanged in the message. The last two cases carry
  // a good digest, so only the path can stop them.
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
    const auto result = apply_binary_swap(bytes_of(NEW_BUILD), c.digest_text, context);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
    // The fixture's own files are checked in every case, including those whose context names
    // another path or none.
    EXPECT_EQ(read_file(exe_), OLD_BUILD) << c.what;
    EXPECT_FALSE(fs::exists(staging())) << c.what;
    EXPECT_FALSE(fs::exists(backup())) << c.what;
  }
  EXPECT_TRUE(sink_.out_lines().empty());
}

TEST_F(ApplyBinarySwap, AbandonedWhenTheProgramIsEnding) {
  // Already set when the swap begins, so the new build must not reach the executable although its
  // digest is right.
  const std::atomic<bool> ending{true};
  const SwapContext context{exe_, PID, real_file_system(), sink_, swap_lock_, &ending};
  const auto result =
      apply_binary_swap(bytes_of(NEW_BUILD), digest::sha256_hex(NEW_BUILD), context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Update abandoned: the program is ending");
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
}

TEST_F(ApplyBinarySwap, FailedStagingWriteLeavesOldBuildAndNoStagingFile) {
  FaultyFileSystem faulty;
  // Returned before the real file system is called, so nothing reaches the disk; the message and
  // the cause it carries are what counts here.
  faulty.write_error = std::make_error_code(std::errc::no_space_on_device);
  const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to write new binary to staging path");
  EXPECT_EQ(result.error().os_error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ApplyBinarySwap, StagingPathThatCannotBeClearedFailsTheWrite) {
  // A plain remove cannot delete a directory that has an entry, so the staging name is still taken
  // when the new file is to be created. The write must then report file_exists rather than reuse
  // what is there.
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
  // Runs inside the write, when the swap has already cleared the staging path. The counter limits
  // it to the first write, as create_symlink throws if the name is taken.
  faulty.on_write = [&] {
    if (planted++ == 0) fs::create_symlink(victim, staging());
  };
  // This swap uses the real file system and meets the link planted beforehand: the link has to go
  // while its target stays as it was. The hook above serves only the next swap.
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(read_file(exe_), NEW_BUILD);

  const auto raced = swap("build 3", digest::sha256_hex("build 3"), faulty);
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().message(), "Failed to write new binary to staging path");
  EXPECT_EQ(read_file(victim), "untouched");
  // Still the build of the first swap, as the second one was refused.
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
}

TEST_F(ApplyBinarySwap, StaleBackupFileIsReplaced) {
  write_file(backup(), "stale");
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(backup()), OLD_BUILD);
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
}

TEST_F(ApplyBinarySwap, StaleBackupDirectoryFailsAtMovingAside) {
  // The entry inside keeps the directory from being removed, so the backup name stays taken and
  // the old build can be neither linked nor renamed to it.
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
  // hard_link returns an error code, so a true value means that linking failed. The swap would
  // then have to rename the old build aside, which this test makes impossible further down.
  if (real_file_system().hard_link(exe_, probe)) GTEST_SKIP() << "the swap does not link here";
  fs::remove(probe);
  std::error_code no_links;
  // std::filesystem::exists follows links and answers false for this one, although the name is
  // taken. A check of that kind would leave the link in place, and creating the hard link would
  // then fail.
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
  // This file would appear if something had been written through the link.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(ApplyBinarySwap, SetIdAndStickyBitsAreNotCopied) {
  struct Case {
    fs::perms old_build;
    fs::perms new_build;
  };
  // Only the leading octal digit is dropped: 04755 (set-user-ID) becomes 0755, 02750
  // (set-group-ID) 0750 and 01700 (sticky) 0700.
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
    // A system may drop such bits without reporting an error, so the mode is read back before the
    // case counts.
    if (ec || fs::status(exe_).permissions() != c.old_build) continue;  // not settable here
    ++tried;
    // Each case swaps on top of the previous one's result, so the text has to differ for the check
    // to prove that this swap took place.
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
    // Asked for by the same process on purpose: a lock that belongs to the process as a whole, as
    // POSIX fcntl record locks do, would be granted here.
    const auto second = real.try_lock_exclusive(path);
    ASSERT_FALSE(second) << "second lock while the first is held";
    EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again)
        << "second lock: " << second.error().message();
    // Destroying the FileLock is what releases it; the expected object lives on with a null
    // pointer.
    first->reset();
    const auto third = real.try_lock_exclusive(path);
    EXPECT_TRUE(third) << "lock after release: " << third.error().message();
  }
  // If releasing deleted the file, one process could hold the deleted file while another locked a
  // new one of the same name, and both would believe they were alone.
  EXPECT_TRUE(fs::exists(path)) << "the lock file stays";
  std::error_code ec;
  // The block above has ended, so its locks are gone before the directory is deleted; Windows can
  // refuse to delete a file that is still open.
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
  // A lock that is held, really or by simulation, gives the busy message. Other lock errors are
  // reported as a failed staging write, with the lock's own error as the cause.
  const Case cases[] = {
      {"lock file held by another instance", true, {}, busy, again},
      {"lock refused as held", false, again, busy, again},
      {"lock file cannot be opened", false, denied, "Failed to write new binary to staging path",
       denied},
  };
  for (const auto& c : cases) {
    // Declared outside the if so that the lock stays held during the swap and the checks, until
    // the end of this pass.
    std::unique_ptr<FileLock> other;
    if (c.held_by_another) {
      auto held = real_file_system().try_lock_exclusive(lock_file());
      ASSERT_TRUE(held) << c.what << ": " << held.error().message();
      other = *std::move(held);
    }
    FaultyFileSystem faulty;
    faulty.lock_error = c.lock_error;
    // A missing staging file could also have been written and then deleted; this flag shows that
    // no write was even tried.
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
  // The swap gets as far as writing the staging file, then finds no old build to link or rename.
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
    // No bit outside 0755 may be set: 0755 and 0750 pass, whereas 0775 would leave 020 and fail.
    EXPECT_EQ(mode & ~fs::perms(0755), fs::perms::none) << "default mode, narrowed by the umask";
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << "default mode keeps owner exec";
  }
}

TEST_F(ApplyBinarySwap, ReplacedStagingFileIsNotSwappedIn) {
#ifdef _WIN32
  GTEST_SKIP() << "the written file is not told apart from another here";
#else
  // std::errc has no name for ESTALE, so the code is built from the errno value.
  const std::error_code stale(ESTALE, std::generic_category());
  const std::string message =
      "Failed to swap new binary into place, rolled back: " + stale.message() + " (os error " +
      std::to_string(stale.value()) + ")";
  struct Case {
    std::string what;
    bool link_works;
  };
  // The second case makes linking fail, so the old build has left its name by the time the swap-in
  // is refused and has to be moved back.
  const Case cases[] = {{"linked backup", true}, {"renamed aside", false}};
  for (const auto& c : cases) {
    SetUp();
    FaultyFileSystem faulty;
    if (!c.link_works) faulty.link_error = std::make_error_code(std::errc::operation_not_supported);
    // After the staging file is written, another file takes its name.
    faulty.on_exists = [&] {
      // Removing the file first puts a different file under the same name instead of changing the
      // written one, so the swap has to recognise its own file by more than the path.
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

TEST_F(ApplyBinarySwap, WithoutLinksTheOldBuildIsRenamedAside) {
  FaultyFileSystem faulty;
  // A failed link does not end the swap: renaming the old build aside must lead to the same
  // result.
  faulty.link_error = std::make_error_code(std::errc::cross_device_link);
  const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
  EXPECT_EQ(read_file(backup()), OLD_BUILD);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ApplyBinarySwap, FailedMoveAsideKeepsStagingFile) {
  FaultyFileSystem faulty;
  // Both errors are needed: if linking worked, the old build would be saved without a rename and
  // the second error would never be met.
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
  // With a link the executable never leaves its name, so undoing only removes the backup. After a
  // rename the backup has to be moved back; if that fails too, nothing is left at the executable's
  // path and the old build survives as .old.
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
    // Hits only names that start with .update_new_, so whether the backup can be renamed back is
    // decided separately, by the field above.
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
    // Unlike a failure to move the old build aside, a failure at this step removes the staging
    // file, even when the backup could not be moved back.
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
    // fetch_add returns the count before the increment: 0 means that this swap is alone, 1 that
    // another has written and not yet reached its last step.
    if (inside.fetch_add(1) != 0) overlapped = true;
    // Offers the other threads a chance to run while this swap counts as inside, so that a missing
    // lock is more likely to show.
    std::this_thread::yield();
    return FaultyFileSystem::write_new_file(path, bytes, from);
  }
  std::error_code sync_directory(const fs::path& directory) override {
    // Syncing the directory is taken as the last step. The count balances only if each write is
    // followed by one sync; a swap that failed in between would leave it at 1 and make the next
    // one look like an overlap.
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
      // All threads share the fixture's swap lock, so they have to wait for one another. With the
      // lock file alone, a second swap would fail as busy and be counted here.
      if (!swap(build, digest::sha256_hex(build), detector)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(detector.overlapped.load());
  const std::string now = read_file(exe_);
  const std::string previous = read_file(backup());
  // The order of the threads is open, so any build may come last. If build 0 is followed by build
  // 2 at the end, the executable holds build 2 and the backup build 0; the original old build must
  // be in neither.
  EXPECT_NE(std::find(builds.begin(), builds.end(), now), builds.end()) << now;
  EXPECT_NE(std::find(builds.begin(), builds.end(), previous), builds.end()) << previous;
  EXPECT_NE(now, previous);
  // Every swap reports its success in exactly one line.
  EXPECT_EQ(sink_.out_lines().size(), static_cast<std::size_t>(THREADS));
}

}  // namespace
}  // namespace self_update
