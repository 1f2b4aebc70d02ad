// A swap stopped after any of its file-system operations, as if the process
// had died there: what the executable path holds then, and what the next
// run's swap makes of it.

#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <string>

#include "install/swap.hpp"
#include "install/swap_fixture.hpp"

namespace self_update::swap_tests {
namespace {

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
}  // namespace self_update::swap_tests
