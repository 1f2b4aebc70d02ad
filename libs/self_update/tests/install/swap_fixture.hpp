#pragma once

// What the swap's tests share: the real file system with failures switched
// on per operation (FaultyFileSystem), and a fixture that puts an old build
// at an executable path in a fresh folder and swaps new builds in over it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "digest/sha256.hpp"
#include "install/swap.hpp"
#include "self_update/build_version.hpp"
#include "self_update/file_system.hpp"
#include "self_update/testing/fakes.hpp"

namespace self_update::swap_tests {

namespace fs = std::filesystem;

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

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline constexpr std::uint64_t PID = 4242;
inline constexpr std::string_view OLD_BUILD = "old build";
inline constexpr std::string_view NEW_BUILD = "new build";
// The version every swap here is told it puts in place.
inline constexpr std::string_view ANNOUNCED = "0.2.0";

// The swap's message when it failed to put the new build in place because
// of `error` and rolled back.
inline std::string rolled_back_message(const std::error_code& error) {
  return "Failed to swap new binary into place, rolled back: " + error.message() + " (os error " +
         std::to_string(error.value()) + ")";
}

// A build whose marker declares `version`.
inline std::string marked_build(std::string_view version, std::string_view rest) {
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
  test_support::RecordingSink sink_;
};

}  // namespace self_update::swap_tests
