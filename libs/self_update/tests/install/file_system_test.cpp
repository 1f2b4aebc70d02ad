// The real file system's own promises the swap builds on: the update lock
// excludes a second holder, and whole files are read up to a limit.

#include "self_update/file_system.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "install/swap_fixture.hpp"

namespace self_update::swap_tests {
namespace {

TEST(RealFileSystemLock, ExcludesASecondHolderUntilReleased) {
  std::random_device random;
  const fs::path dir = fs::temp_directory_path() / ("lock_test_" + std::to_string(random()));
  fs::create_directories(dir);
  const fs::path path = dir / ".tool.update.lock";
  FileSystem& real = real_file_system();
  {
    auto first = real.try_lock_exclusive(path);
    ASSERT_TRUE(first) << "first lock: " << first.error().message();
    // The second attempt comes from the same process, so the lock has to belong to each opening of
    // the file; one owned by the process as a whole would be granted twice.
    const auto second = real.try_lock_exclusive(path);
    ASSERT_FALSE(second) << "second lock while the first is held";
    EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again)
        << "second lock: " << second.error().message();
    // Destroys the FileLock inside the expected, which is what releases the lock; `first` itself
    // still counts as having a value.
    first->reset();
    const auto third = real.try_lock_exclusive(path);
    EXPECT_TRUE(third) << "lock after release: " << third.error().message();
  }
  EXPECT_TRUE(fs::exists(path)) << "the lock file stays";
  // The error_code overload keeps a failed cleanup from throwing out of the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(ApplyBinarySwap, RealFileSystemReadsWholeFilesUpToTheLimit) {
  FileSystem& real = real_file_system();
  const auto whole = real.read_file(exe_, OLD_BUILD.size());
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(std::string(whole->begin(), whole->end()), OLD_BUILD);

  // The limit is inclusive: the nine bytes of the old build were read whole with a limit of 9,
  // while 8 gives file_too_large instead of shortened content.
  const auto longer = real.read_file(exe_, OLD_BUILD.size() - 1);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), std::errc::file_too_large);

  const auto missing = real.read_file(dir_ / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace self_update::swap_tests
