#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

#include "install/bounded_read.hpp"
#include "self_update/file_system.hpp"

namespace self_update {
namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Here the written file is closed at once and not recognised later: the check
// always passes. (Renaming by handle would close that gap; this file system
// renames by name only.)
class WindowsWrittenFile final : public WrittenFile {
 public:
  std::error_code is_at(const std::filesystem::path& /*path*/) const override { return {}; }
};

class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE file) : file_(file) {}
  ~WindowsFileLock() override { ::CloseHandle(file_); }  // closing releases the lock

 private:
  HANDLE file_;
};

// Windows refuses to replace or delete the image of a running program but
// lets it be renamed, so the swap there moves the old build aside by renaming
// (hard links are reported as unsupported).
class WindowsFileSystem final : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) override {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  }

  std::error_code remove(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return ec;
  }

  [[nodiscard]] std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
      const std::filesystem::path& /*permissions_from*/) override {
    // CREATE_NEW fails on any existing entry, links included.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    std::error_code ec;
    std::size_t written = 0;
    while (!ec && written < bytes.size()) {
      const std::size_t chunk =
          bytes.size() - written < 0x40000000U ? bytes.size() - written : 0x40000000U;
      DWORD n = 0;
      if (!::WriteFile(file, bytes.data() + written, static_cast<DWORD>(chunk), &n, nullptr)) {
        ec = last_error();
      } else {
        written += n;
      }
    }
    if (!ec && !::FlushFileBuffers(file)) ec = last_error();
    if (!::CloseHandle(file) && !ec) ec = last_error();
    if (ec) {
      ::DeleteFileW(path.c_str());
      return std::unexpected(ec);
    }
    return std::make_unique<WindowsWrittenFile>();
  }

  std::error_code probe_new_file(const std::filesystem::path& directory) override {
    static std::atomic<unsigned> next{0};
    const std::wstring prefix = L".update_probe_" + std::to_wstring(::GetCurrentProcessId()) + L"_";
    for (int attempt = 0; attempt < 64; ++attempt) {
      const std::filesystem::path probe =
          directory / (prefix + std::to_wstring(next.fetch_add(1)) + L".tmp");
      // Created as the staging file is (CREATE_NEW, not through a link), and
      // deleted by the system when closed.
      HANDLE file = ::CreateFileW(
          probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE,
          nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return {};
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return {static_cast<int>(error), std::system_category()};
      }
    }
    return std::make_error_code(std::errc::file_exists);
  }

  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
      const std::filesystem::path& path, std::uint64_t max_bytes) override {
    // Shared with everyone, the loader's mapping of a running program included.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    LARGE_INTEGER size{};
    std::expected<std::vector<std::uint8_t>, std::error_code> bytes;
    if (!::GetFileSizeEx(file, &size)) {
      bytes = std::unexpected(last_error());
    } else {
      bytes = detail::read_bounded(
          static_cast<std::uint64_t>(size.QuadPart), max_bytes,
          [file](std::uint8_t* data,
                 std::size_t length) -> std::expected<std::size_t, std::error_code> {
            DWORD n = 0;
            const auto want = static_cast<DWORD>(std::min<std::size_t>(length, 0x40000000U));
            if (!::ReadFile(file, data, want, &n, nullptr)) return std::unexpected(last_error());
            return std::size_t{n};
          });
    }
    ::CloseHandle(file);
    return bytes;
  }

  std::error_code hard_link(const std::filesystem::path& /*existing*/,
                            const std::filesystem::path& /*link*/) override {
    return std::make_error_code(std::errc::operation_not_supported);
  }

  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    return {};
  }

  [[nodiscard]] std::expected<std::unique_ptr<FileLock>, std::error_code> try_lock_exclusive(
      const std::filesystem::path& path) override {
    // Shared access, so that a second opener reaches LockFileEx and is told
    // there that the lock is held.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    OVERLAPPED at{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      if (error == ERROR_LOCK_VIOLATION) {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
    }
    return std::make_unique<WindowsFileLock>(file);
  }

  std::error_code sync_directory(const std::filesystem::path& /*directory*/) override { return {}; }
};

}  // namespace

FileSystem& real_file_system() {
  static WindowsFileSystem file_system;
  return file_system;
}

}  // namespace self_update
