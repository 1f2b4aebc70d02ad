#pragma once

// The state folder's tests: the checks every platform makes
// (state_folder_test.cpp) and each platform's own (state_folder_posix_test.cpp,
// state_folder_windows_test.cpp) share a fixture that gives each test a
// fresh temporary folder and removes it afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "state/state_folder.hpp"

namespace self_update::state_folder_test {

namespace fs = std::filesystem;

// A path as the messages show it.
inline std::string text(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// The contents of `path` read directly, or nullopt when it cannot be read.
inline std::optional<std::string> contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `path` directly, with the system's default permissions.
inline void write_directly(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(text(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() /
            ("state_folder_test_" + std::to_string(random()) + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(root_)) << text(root_);
    folder_path_ = root_ / "state";
  }

  void TearDown() override {
    // Folders a test made unwritable are opened up again first.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(root_, ec);
  }

  // The folder at folder_path_, opened (made when missing); throws, and so
  // fails the test, when it cannot be.
  const StateFolder& folder() {
    if (!folder_) {
      auto opened = StateFolder::open(folder_path_);
      if (!opened) throw std::runtime_error("opening the folder: " + opened.error().chain());
      folder_.emplace(std::move(*opened));
    }
    return *folder_;
  }

  // Whether the lock `name` can be taken now (it is released again at once).
  bool lock_is_free(std::string_view name) {
    const auto lock = folder().try_lock(name);
    if (!lock) ADD_FAILURE() << "try_lock: " << lock.error().chain();
    return lock && lock->has_value();
  }

  // What read_file gives for `name`: the contents, "(none)" when there is no
  // file, or "(error) <message>".
  std::string read_back(std::string_view name, std::size_t max_bytes = 1 << 20) {
    const auto read = folder().read_file(name, max_bytes);
    if (!read) return "(error) " + read.error().message();
    return read->value_or("(none)");
  }

  // The message of an error result, or "(no error)".
  template <class T>
  static std::string message_of(const Result<T>& result) {
    return result ? std::string("(no error)") : result.error().message();
  }

  fs::path root_;
  fs::path folder_path_;
  std::optional<StateFolder> folder_;
};

}  // namespace self_update::state_folder_test
