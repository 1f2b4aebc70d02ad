// What stops a swap before the old build is touched: a digest that does not
// match, no usable executable path, the program ending, a staging file that
// cannot be written (or a link planted in its place), the update lock held
// elsewhere; and the check before the download, which refuses the same.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/swap.hpp"
#include "install/swap_fixture.hpp"

namespace self_update::swap_tests {
namespace {

// Each case spoils one input and leaves the rest usable, so the message shows which check refused.
// The files in the fixture's folder are examined even when the context names another path or none.
TEST_F(ApplyBinarySwap, RefusesBeforeTouchingFiles) {
  struct Case {
    std::string what;
    std::optional<fs::path> exe;
    std::string digest_text;
    std::string message;
  };
  const std::string good = digest::sha256_hex(NEW_BUILD);
  // The digest text is compared as given, with no trimming: a SHA-256 digest has 64 hex digits, so
  // the first case passes 65 characters and the second 63. The message repeats the expected text
  // unchanged, line feed included.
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
  // Checked once after the loop, as the sink collects the output of all the cases.
  EXPECT_TRUE(sink_.out_lines().empty());
}

TEST_F(ApplyBinarySwap, AbandonedWhenTheProgramIsEnding) {
  const std::atomic<bool> ending{true};
  // The swap gets the flag by pointer; the other contexts here pass nullptr, which leaves them
  // without an ending to watch for. It is already set before the call, so even a correct digest
  // and a writable folder do not let the swap through.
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
  // The system's cause travels beside the message, so a full disk can still be told from other
  // failed writes that share the same text.
  EXPECT_EQ(result.error().os_error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ApplyBinarySwap, StagingPathThatCannotBeClearedFailsTheWrite) {
  // A directory with something in it cannot be removed as a single entry, so the staging name
  // stays taken and creating a new file there ends in file_exists.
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
  // The hook runs inside the write, after the swap has cleared the staging path, which is the gap
  // a planted link would have to hit. The counter limits it to the first write, since
  // create_symlink throws when the name is already taken.
  faulty.on_write = [&] {
    if (planted++ == 0) fs::create_symlink(victim, staging());
  };
  // This swap uses the real file system, so the hook has not run yet. It meets the link made above
  // and must remove the link itself, not write through it to the victim.
  ASSERT_TRUE(swap());
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(read_file(exe_), NEW_BUILD);

  // The first swap renamed its staging file away, so the name is free again and the hook can plant
  // its link. The executable keeps the build from the first swap.
  const auto raced = swap("build 3", digest::sha256_hex("build 3"), faulty);
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().message(), "Failed to write new binary to staging path");
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(read_file(exe_), NEW_BUILD);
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
  // Only resource_unavailable_try_again is reported as another update in progress. Any other lock
  // error, such as permission_denied, gets the message of a failed staging write, with its own
  // cause kept.
  const Case cases[] = {
      {"lock file held by another instance", true, {}, busy, again},
      {"lock refused as held", false, again, busy, again},
      {"lock file cannot be opened", false, denied, "Failed to write new binary to staging path",
       denied},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the real lock is released before the next case, which
    // relies on the injected error alone.
    std::unique_ptr<FileLock> other;
    if (c.held_by_another) {
      auto held = real_file_system().try_lock_exclusive(lock_file());
      ASSERT_TRUE(held) << c.what << ": " << held.error().message();
      other = *std::move(held);
    }
    FaultyFileSystem faulty;
    faulty.lock_error = c.lock_error;
    bool wrote = false;
    // Runs on entry to the write, so even an attempt that then failed would be noticed.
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

TEST_F(ApplyBinarySwap, CheckBeforeDownloadingRefusesWhatTheSwapWouldRefuse) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const std::error_code read_only = std::make_error_code(std::errc::read_only_file_system);
  struct Case {
    std::string what;
    std::optional<fs::path> exe;
    std::error_code probe_error;  // of the fake; none: the real file system decides
    std::string message;
    // A condition rather than a code, because the real file system may report a platform's own
    // error number, which equals the portable meaning but not a generic code. The empty ones
    // belong to cases refused for their path, with no system error behind them.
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
    // When this is empty the fake forwards the probe to the real file system, which is how the
    // missing directory yields its genuine error.
    faulty.probe_error = c.probe_error;
    const SwapContext context{c.exe, PID, faulty, sink_, swap_lock_, nullptr};
    const auto result = check_swap_possible(context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(result.error().os_error(), c.cause);
  }

  // The counterpart to the refusals: with a usable path and the real file system the check has to
  // succeed.
  const SwapContext context{exe_, PID, real_file_system(), sink_, swap_lock_, nullptr};
  const auto possible = check_swap_possible(context);
  ASSERT_TRUE(possible) << possible.error().chain();
  std::vector<std::string> entries;
  // The fixture's folder is fresh and the iterator lists dot files too, so a leftover probe,
  // staging or lock file would show up as a second entry.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"brenquil-pipeline"}) << "the probe leaves nothing";
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
  EXPECT_TRUE(sink_.out_lines().empty());
}

}  // namespace
}  // namespace self_update::swap_tests
