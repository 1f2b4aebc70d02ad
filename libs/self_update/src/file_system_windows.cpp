#include <windows.h>

#include <cstddef>

#include "self_update/file_system.hpp"

namespace self_update {
namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Windows refuses to replace or delete the image of a running program but
// lets it be renamed, so the swap there moves the old build aside by renaming
// (hard links are reported as unsupported).
class WindowsFileSystem final : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) override {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }

  std::error_code remove(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return ec;
  }

  std::error_code write_new_file(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes,
                                 const std::filesystem::path& /*permissions_from*/) override {
    // CREATE_NEW fails on any existing entry, links included.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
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
    if (ec) ::DeleteFileW(path.c_str());
    return ec;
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

  std::error_code sync_directory(const std::filesystem::path& /*directory*/) override { return {}; }
};

}  // namespace

FileSystem& real_file_system() {
  static WindowsFileSystem file_system;
  return file_system;
}

}  // namespace self_update
