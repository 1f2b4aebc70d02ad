// The swap as it succeeds: the new build at the executable path, the old one
// as its backup, whatever is in the way (stale backups, links, odd names,
// other swaps at the same time, another instance that was quicker).

#include "install/swap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "install/swap_fixture.hpp"

namespace self_update::swap_tests {
namespace {

// Passes the digest in upper case, so the comparison with the computed one has to ignore case.
TEST_F(ApplyBinarySwap, PutsNewBuildInPlaceAndKeepsOldAsBackup) {
  std::string upper = digest::sha256_hex(NEW_BUILD);
  // The inner cast is needed because toupper is undefined for negative values, which a plain char
  // can hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto result = swap(NEW_BUILD, upper, real_file_system());
  // The streamed text is evaluated only when the check fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
  EXPECT_EQ(read_file(backup()), OLD_BUILD);
  EXPECT_FALSE(fs::exists(staging()));
  if (keeps_permission_bits()) {
    // The expected mode is 0750: all for the owner, read and execute for the group, nothing for
    // others.
    EXPECT_EQ(fs::status(exe_).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  EXPECT_EQ(sink_.out_lines(),
            std::vector<std::string>{
                "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                exe_.string()});
}

// The suffix is added to the whole file name: tool.exe becomes tool.exe.old, not tool.old. The
// path is spelled out here instead of taken from backup(), so the naming itself is checked.
TEST_F(ApplyBinarySwap, BackupNameKeepsTheExtension) {
  exe_ = dir_ / "tool.exe";
  write_file(exe_, OLD_BUILD);
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(dir_ / "tool.exe.old"), OLD_BUILD);
}

// The first swap leaves the old build as the backup; the second must drop that and keep build 2,
// the one it replaces. Only one generation is kept.
TEST_F(ApplyBinarySwap, SecondSwapOfOneRunReplacesTheFirstBackup) {
  ASSERT_TRUE(swap("build 2"));
  // A neighbour whose name merely starts with the backup's name must not get in the way of the
  // second swap.
  write_file(backup().string() + "-unrelated", "x");
  const auto result = swap("build 3");
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(exe_), "build 3");
  EXPECT_EQ(read_file(backup()), "build 2");
}

// A hard link cannot be made over an existing name, and EEXIST does not lead to the rename
// fallback, so the stale file has to be gone before the link is made.
TEST_F(ApplyBinarySwap, StaleBackupFileIsReplaced) {
  write_file(backup(), "stale");
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(backup()), OLD_BUILD);
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
}

TEST_F(ApplyBinarySwap, DanglingLinkAtBackupPathIsRemovedAndTheOldBuildLinked) {
  const fs::path probe = dir_ / "probe";
  // hard_link returns an error code, so a true condition means that linking failed. The test needs
  // a working link because it blocks the fallback below.
  if (real_file_system().hard_link(exe_, probe)) GTEST_SKIP() << "the swap does not link here";
  fs::remove(probe);
  std::error_code no_links;
  // A check that follows links reports a dangling one as absent, yet its name is taken and would
  // make the hard link fail. The swap must therefore remove it without relying on such a check.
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
  // Nothing may have been written through the link to its target.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// The set-user-ID, set-group-ID and sticky bits are dropped while the ordinary permissions carry
// over, as from 04755 to 0755. Otherwise a downloaded build would gain the old one's special
// rights.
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
    // The mode appears in decimal here, so 04755 reads as 2541 in a failure message.
    const std::string what = "old build mode " + std::to_string(static_cast<int>(c.old_build));
    std::error_code ec;
    fs::permissions(exe_, c.old_build, ec);
    // The mode is read back because a system may accept the call and still leave a special bit
    // unset. Such a row is passed over, and the test is skipped only if no row could be tried.
    if (ec || fs::status(exe_).permissions() != c.old_build) continue;  // not settable here
    ++tried;
    // The rows share one fixture, so each installs different bytes; a build left by an earlier row
    // cannot pass for this one.
    const std::string build = "build for " + what;
    const auto result = swap(build, digest::sha256_hex(build), real_file_system());
    ASSERT_TRUE(result) << what << ": " << result.error().chain();
    EXPECT_EQ(read_file(exe_), build) << what;
    EXPECT_EQ(static_cast<int>(fs::status(exe_).permissions()), static_cast<int>(c.new_build))
        << what;
  }
  if (tried == 0) GTEST_SKIP() << "these mode bits cannot be set here";
}

// Counts swaps that are between writing the staging file and their last step
// at the same time.
class OverlapDetector : public FaultyFileSystem {
 public:
  // Raised when a staging write begins and lowered at the directory sync, so it balances only if
  // each swap does both exactly once. Both members are atomic because all threads share one
  // detector.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const fs::path& path, std::span<const std::uint8_t> bytes, const fs::path& from) override {
    // fetch_add returns the count before the increment: the first swap in gets 0, and a second one
    // that enters before the first has left gets 1 and is recorded. The yield below gives other
    // threads a chance to run inside that window.
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    return FaultyFileSystem::write_new_file(path, bytes, from);
  }
  std::error_code sync_directory(const fs::path& directory) override {
    // Lowered before the real sync, while the swap is still running, so that the next swap cannot
    // find the count raised by one that has already returned.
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
    // The build is copied into the thread; the detector and the failure count are shared by
    // reference, which holds because all threads are joined before these locals go away.
    threads.emplace_back([&, build] {
      if (!swap(build, digest::sha256_hex(build), detector)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(detector.overlapped.load());
  const std::string now = read_file(exe_);
  const std::string previous = read_file(backup());
  // The order of the threads is open, so the test asks only that both files hold different builds
  // of this run. In the order 2, 0, 3, 1 the executable ends as build 1 and the backup as build 3.
  EXPECT_NE(std::find(builds.begin(), builds.end(), now), builds.end()) << now;
  EXPECT_NE(std::find(builds.begin(), builds.end(), previous), builds.end()) << previous;
  EXPECT_NE(now, previous);
  EXPECT_EQ(sink_.out_lines().size(), static_cast<std::size_t>(THREADS));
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
  // The swap is left out only if the file can be read and holds exactly one complete marker whose
  // version is not older than the announced 0.2.0; 0.2 counts as equal to it. A read error is no
  // reason to fail: the swap goes ahead as usual.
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
    // Counted before the swap, so only the lines this row adds are compared.
    const std::size_t lines_before = sink_.out_lines().size();
    write_file(exe_, c.in_place);
    write_file(backup(), backup_before);
    FaultyFileSystem faulty;
    faulty.read_error = c.read_error;
    bool wrote = false;
    // The hook runs when a staging file is written, which shows that a build already in place is
    // noticed before any writing.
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
      // Backing up the build in place would have overwritten the only copy of the old one.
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
  // Compares the whole path, so the backup and staging names pass through unchanged. It returns a
  // reference to the argument or to a member, valid only as long as that object; the callers use
  // it within one call.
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
      // Index 9 is the question mark, a placeholder for the surrogate. Both branches are compiled
      // on every platform, since the lambda is not a template.
      name[9] = static_cast<wchar_t>(0xd800);
      return dir_ / name;
    } else {
      return dir_ / std::string("brenquil-\xff-pipeline");
    }
  }();
  std::error_code refused;
  { std::ofstream(odd, std::ios::binary) << OLD_BUILD; }
  // Whether the write above worked is judged by the file being there. With the error code passed
  // in, a refused name gives false instead of an exception.
  const bool kept = fs::exists(odd, refused);
  const fs::path stored = kept ? odd : exe_;  // exe_ holds the old build already
  const char* const how = kept ? "under its own name" : "under a stand-in name";
  SCOPED_TRACE(how);
  RecordProperty("file_stored", how);
  // If the odd name was accepted, both paths are equal and the mapping changes nothing.
  StandInName file_system(odd, stored);
  // Must come after stored has been set, which may need the fixture's original path.
  exe_ = odd;
  const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), file_system);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(stored), NEW_BUILD);
  EXPECT_EQ(read_file(dir_ / "app.old"), OLD_BUILD) << "the backup's name stands in for it";
  // The expected path is put together by hand because odd.string() would not contain the
  // replacement character.
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(sink_.out_lines(),
            std::vector<std::string>{
                "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                dir_.string() + separator + shown_name});
}

}  // namespace
}  // namespace self_update::swap_tests
