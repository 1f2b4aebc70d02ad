// A staging file replaced behind the swap's back is never swapped in: the
// POSIX file system tells the file it wrote from another by its identity
// (FileSystem::WrittenFile::is_at). Windows' does not, so this holds here
// only.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "install/swap.hpp"
#include "install/swap_fixture.hpp"

namespace self_update::swap_tests {
namespace {

TEST_F(ApplyBinarySwap, ReplacedStagingFileIsNotSwappedIn) {
  const std::error_code stale(ESTALE, std::generic_category());
  const std::string message = rolled_back_message(stale);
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
}

}  // namespace
}  // namespace self_update::swap_tests
