// A swap that fails once files move: moving the old build aside (with the
// fallback from linking to renaming, and only for a missing link support),
// putting the new one in place (rolled back), an exception on the way. A
// staging file replaced behind the swap's back: swap_staging_posix_test.cpp.

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>

#include "install/swap.hpp"
#include "install/swap_fixture.hpp"

namespace self_update::swap_tests {
namespace {

// The child directory keeps the backup path from being cleared by a plain remove or replaced by
// renaming a file onto it. The old build therefore cannot be moved aside, and neither it nor the
// directory may be touched.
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

// Takes the executable away before the swap, so there is nothing to link or rename aside and no
// mode to copy onto the staging file.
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
    // Masking out 0755 leaves just the bits the default mode must not have. With a umask of 077
    // the mode is 0700 and passes; 0775 would leave 0020 and fail.
    EXPECT_EQ(mode & ~fs::perms(0755), fs::perms::none) << "default mode, narrowed by the umask";
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << "default mode keeps owner exec";
  }
}

TEST_F(ApplyBinarySwap, OnlyMissingLinkSupportFallsBackToRenamingAside) {
  struct Case {
    std::string what;
    std::error_code link_error;
    bool renamed_aside;  // otherwise the swap fails at moving the old build aside
  };
  const auto generic = [](int value) { return std::error_code(value, std::generic_category()); };
  // The first five rows say that links are unavailable, so a rename may stand in for the link. The
  // others are failures of a link that is supported, and renaming after them would hide the real
  // cause.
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
    // The framework has already run SetUp for this test, so each row first tears that state down
    // and then builds its own. The last row's state is left for the framework's TearDown.
    TearDown();
    SetUp();
    FaultyFileSystem faulty;
    faulty.link_error = c.link_error;
    // The digest matches the bytes passed in, so the injected link error is the one fault in play.
    const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
    if (c.renamed_aside) {
      ASSERT_TRUE(result) << result.error().chain();
      EXPECT_EQ(read_file(exe_), NEW_BUILD);
      EXPECT_EQ(read_file(backup()), OLD_BUILD);
      EXPECT_FALSE(fs::exists(staging()));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "Failed to rename currently running executable to .old");
      // Compares value and category, so the link's error must arrive unchanged as the cause.
      EXPECT_EQ(result.error().os_error(), c.link_error);
      EXPECT_EQ(read_file(exe_), OLD_BUILD);
      EXPECT_EQ(contents(backup()), "<absent>");
      EXPECT_EQ(read_file(staging()), NEW_BUILD);  // left behind, as for any failure there
    }
  }
}

TEST_F(ApplyBinarySwap, FailedMoveAsideKeepsStagingFile) {
  FaultyFileSystem faulty;
  // The link has to fail with an error that allows the fallback, or the rename aside and its
  // injected error would not be reached.
  faulty.link_error = std::make_error_code(std::errc::operation_not_supported);
  faulty.rename_aside_error = std::make_error_code(std::errc::permission_denied);
  const auto result = swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to rename currently running executable to .old");
  // The cause is the fallback rename's error; the link error that led to it is dropped.
  EXPECT_EQ(result.error().os_error(), std::errc::permission_denied);
  EXPECT_EQ(read_file(exe_), OLD_BUILD);
  EXPECT_EQ(read_file(staging()), NEW_BUILD);
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(ApplyBinarySwap, FailedSwapInRollsBack) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  // Built once for all rows: the expected message depends on the error of the rename into place,
  // not on how the old build was moved aside or whether it came back.
  const std::string message = rolled_back_message(denied);
  struct Case {
    std::string what;
    bool link_works;
    bool rename_back_works;
    bool exe_has_old_build;
    bool backup_has_old_build;
  };
  // With a link, the executable path keeps the old build throughout and rolling back just removes
  // the second name. After a rename aside the old build has to be renamed back; if that fails too,
  // it must stay at the backup path, as no other copy is left.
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
    // The word for a missing file differs from any build's content, so one comparison covers both
    // presence and content.
    EXPECT_EQ(fs::exists(exe_) ? read_file(exe_) : "<absent>",
              c.exe_has_old_build ? OLD_BUILD : "<absent>")
        << c.what;
    EXPECT_EQ(fs::exists(backup()) ? read_file(backup()) : "<absent>",
              c.backup_has_old_build ? OLD_BUILD : "<absent>")
        << c.what;
    // Unlike a failure to move the old build aside, a failure from this step on removes the
    // staging file.
    EXPECT_FALSE(fs::exists(staging())) << c.what;
    TearDown();
  }
  EXPECT_TRUE(sink_.out_lines().empty());
}

// The swap lets an exception through (the update task reports it), but not
// before the old build is back where the executable was.
TEST_F(ApplyBinarySwap, ExceptionLeavesTheOldBuildInPlace) {
  struct Case {
    std::string what;
    bool link_works;
    bool throw_in_write;  // otherwise in the rename of the new build into place
  };
  // The rows follow the order of the swap's steps. In the last one the executable path is empty
  // when the exception is thrown, so the old build has to be renamed back while the exception is
  // on its way out.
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
    // The cast discards a result that is not expected to exist, since the call should throw.
    EXPECT_THROW((void)swap(NEW_BUILD, digest::sha256_hex(NEW_BUILD), faulty), std::runtime_error);
    EXPECT_EQ(read_file(exe_), OLD_BUILD);
    EXPECT_EQ(contents(backup()), "<absent>");
    EXPECT_EQ(contents(staging()), "<absent>");
    // Trying instead of waiting turns a lock left held into a failed check rather than a hung
    // test. The guard ends with the loop body, so the next row's swap can take the lock.
    const std::unique_lock free(swap_lock_, std::try_to_lock);
    EXPECT_TRUE(free.owns_lock()) << "the swap lock is released";
  }
  EXPECT_TRUE(sink_.out_lines().empty());
}

}  // namespace
}  // namespace self_update::swap_tests
