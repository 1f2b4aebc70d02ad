/*
 * Implements FileSystem with POSIX calls; operations that change the disk report failure as a
 * std::error_code. write_new_file syncs a file's contents before it reports success, while
 * sync_directory is a separate step, needed after a link or rename for the changed directory entry
 * to survive a crash. Callers share one stateless instance through real_file_system.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "self_update/file_system.hpp"

namespace self_update {
namespace {

// Must run right after the failed call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

class PosixFileSystem final : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  std::error_code remove(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return ec;
  }

  std::error_code write_new_file(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes,
                                 const std::filesystem::path& permissions_from) override {
    struct stat source {};
    if (::stat(permissions_from.c_str(), &source) != 0) return last_error();
    const mode_t mode = source.st_mode & 07777;
    // With O_EXCL an existing entry fails here with EEXIST, so the cleanup below is reached only
    // for a file this call created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return last_error();
    std::error_code ec;
    // The umask may have narrowed the mode given to open.
    if (::fchmod(fd, mode) != 0) ec = last_error();
    std::size_t written = 0;
    // write may take fewer bytes than asked: if 4096 of 10000 are taken, written becomes 4096 and
    // the next call offers the remaining 5904.
    while (!ec && written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        ec = last_error();
      } else {
        written += static_cast<std::size_t>(n);
      }
    }
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    // The descriptor is closed even after a failure, but the first error is the one kept.
    if (::close(fd) != 0 && !ec) ec = last_error();
    if (ec) ::unlink(path.c_str());
    return ec;
  }

  std::error_code hard_link(const std::filesystem::path& existing,
                            const std::filesystem::path& link) override {
    if (::link(existing.c_str(), link.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code sync_directory(const std::filesystem::path& directory) override {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code ec;
    if (::fsync(fd) != 0) ec = last_error();
    ::close(fd);
    return ec;
  }
};

}  // namespace

FileSystem& real_file_system() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace self_update
