#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "install/bounded_read.hpp"
#include "self_update/file_system.hpp"

namespace self_update {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The written file stays open: while it is, its inode cannot be reused, so
// device and inode identify it for certain.
class PosixWrittenFile final : public WrittenFile {
 public:
  PosixWrittenFile(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {}
  ~PosixWrittenFile() override { ::close(fd_); }

  std::error_code is_at(const std::filesystem::path& path) const override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode) || st.st_dev != device_ || st.st_ino != inode_) {
      return {ESTALE, std::generic_category()};
    }
    return {};
  }

 private:
  int fd_;
  dev_t device_;
  ino_t inode_;
};

// flock locks belong to the open file description, so two opens of the same
// file exclude each other within one process as well.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  std::error_code remove(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return ec;
  }

  [[nodiscard]] std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
      const std::filesystem::path& permissions_from) override {
    // Only the permission bits are copied: set-user-ID, set-group-ID and sticky
    // bits must not come along to a file whose contents are new.
    struct stat source {};
    const bool copy_mode = ::stat(permissions_from.c_str(), &source) == 0;
    const mode_t mode = copy_mode ? (source.st_mode & 0777) : 0755;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    std::error_code ec;
    // The umask may have narrowed the mode given to open; a copied mode is
    // restored exactly, the default keeps the umask.
    if (copy_mode && ::fchmod(fd, mode) != 0) ec = last_error();
    std::size_t written = 0;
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
    struct stat st {};
    if (!ec && ::fstat(fd, &st) != 0) ec = last_error();
    if (ec) {
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(ec);
    }
    return std::make_unique<PosixWrittenFile>(fd, st.st_dev, st.st_ino);
  }

  std::error_code probe_new_file(const std::filesystem::path& directory) override {
    // mkostemp creates with O_CREAT | O_EXCL, which neither follows a link
    // nor opens an existing entry, as the staging file is created.
    std::string name = (directory / ".update_probe_XXXXXX").native();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return last_error();
    ::close(fd);
    ::unlink(name.c_str());
    return {};
  }

  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
      const std::filesystem::path& path, std::uint64_t max_bytes) override {
    // O_NONBLOCK: a FIFO planted at the path must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(last_error());
    struct stat st {};
    std::expected<std::vector<std::uint8_t>, std::error_code> bytes;
    if (::fstat(fd, &st) != 0) {
      bytes = std::unexpected(last_error());
    } else {
      bytes = detail::read_bounded(
          static_cast<std::uint64_t>(st.st_size), max_bytes,
          [fd](std::uint8_t* data,
               std::size_t size) -> std::expected<std::size_t, std::error_code> {
            for (;;) {
              const ssize_t n = ::read(fd, data, size);
              if (n >= 0) return static_cast<std::size_t>(n);
              if (errno != EINTR) return std::unexpected(last_error());
            }
          });
    }
    ::close(fd);
    return bytes;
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

  [[nodiscard]] std::expected<std::unique_ptr<FileLock>, std::error_code> try_lock_exclusive(
      const std::filesystem::path& path) override {
    // O_NONBLOCK: a FIFO planted at the path must not hang the open.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(last_error());
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const std::error_code ec =
          errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                               : last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    return std::make_unique<PosixFileLock>(fd);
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
