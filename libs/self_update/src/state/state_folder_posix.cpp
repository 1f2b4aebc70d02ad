// The state folder on POSIX systems: the folder and its missing parents are
// made 0700 and checked with lstat, files are opened with O_NOFOLLOW and
// checked with fstat, and locks are flock() locks on open file descriptions.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>

#include "install/bounded_read.hpp"
#include "state/state_folder.hpp"
#include "state/state_folder_shared.hpp"

namespace self_update {
namespace fs = std::filesystem;
using detail::os_failure;
using detail::refused;

namespace {

constexpr char WRITABLE_BY_OTHERS[] = "writable by others";

std::error_code os_error(int error = errno) { return {error, std::generic_category()}; }

// Why a parent of the folder (as lstat saw it) may not hold it, or nullptr.
// A link's own owner is all that counts for it: where it leads is checked
// on its own. A directory that others may write to could have the folder
// swapped under it, unless its sticky bit keeps their hands off our entries
// (/tmp). Write access for the group is allowed only for the user's own
// directory with the user's own group, the private group of systems that
// give every user one.
const char* parent_refusal(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return detail::ANOTHER_OWNER;
  if (S_ISLNK(st.st_mode)) return nullptr;
  if (!S_ISDIR(st.st_mode)) return detail::NOT_A_DIRECTORY;
  if ((st.st_mode & S_ISVTX) != 0) return nullptr;
  if ((st.st_mode & S_IWOTH) != 0) return WRITABLE_BY_OTHERS;
  const bool own_group = st.st_uid == ::geteuid() && st.st_gid == ::getegid();
  if ((st.st_mode & S_IWGRP) != 0 && !own_group) return WRITABLE_BY_OTHERS;
  return nullptr;
}

// lstat of `path`, creating it as a directory of mode 0700 when missing.
Status status_or_create(const fs::path& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return std::unexpected(os_failure(path, "cannot check", os_error()));
  // mkdir never follows a link at the last component: it fails with EEXIST.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(os_failure(path, "cannot create", os_error()));
  }
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(os_failure(path, "cannot check", os_error()));
  }
  return {};
}

// Checks every parent of `folder`, creating the missing ones. Where a parent
// is a link, the directories that the parents resolve to are checked too.
Status check_parents(const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  fs::path prefix;
  bool through_link = false;
  for (const fs::path& component : parent) {
    prefix /= component;
    struct stat st {};
    if (Status made = status_or_create(prefix, st); !made) return made;
    if (const char* reason = parent_refusal(st)) return std::unexpected(refused(prefix, reason));
    if (S_ISLNK(st.st_mode)) {
      through_link = true;
      struct stat target {};
      if (::stat(prefix.c_str(), &target) != 0) {
        return std::unexpected(os_failure(prefix, "cannot check", os_error()));
      }
      if (!S_ISDIR(target.st_mode))
        return std::unexpected(refused(prefix, detail::NOT_A_DIRECTORY));
    }
  }
  if (!through_link) return {};
  std::error_code ec;
  const fs::path resolved = fs::canonical(parent, ec);
  if (ec) return std::unexpected(os_failure(parent, "cannot check", ec));
  prefix.clear();
  for (const fs::path& component : resolved) {
    prefix /= component;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) {
      return std::unexpected(os_failure(prefix, "cannot check", os_error()));
    }
    if (const char* reason = parent_refusal(st)) return std::unexpected(refused(prefix, reason));
  }
  return {};
}

// "mode 0644, not 0600".
std::string mode_refusal(mode_t mode) {
  char digits[8] = {};
  const auto end = std::to_chars(digits, digits + sizeof digits, mode & 07777, 8).ptr;
  std::string octal(digits, end);
  if (octal.size() < 3) octal.insert(0, 3 - octal.size(), '0');
  return "mode 0" + octal + ", not 0600";
}

// Why a file of the folder (as fstat saw it) may not be used, or "".
std::string file_refusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return detail::NOT_A_REGULAR_FILE;
  if (st.st_uid != ::geteuid()) return detail::ANOTHER_OWNER;
  if ((st.st_mode & 07777) != 0600) return mode_refusal(st.st_mode);
  if (st.st_nlink > 1) return detail::MORE_THAN_ONE_LINK;
  if (st.st_nlink == 0) return "removed while opened";
  return {};
}

struct OpenFile {
  int fd = -1;
  struct stat st {};
};

// Opens the file `path` of the folder without following a link and checks
// it. With `create`, a missing file is made (mode 0600 whatever the umask);
// without, a missing file is nullopt. O_NONBLOCK keeps a planted FIFO from
// hanging the open; it is cleared again (see keep_blocking).
Result<std::optional<OpenFile>> open_checked(const fs::path& path, int access, bool create) {
  const int flags = access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  OpenFile file;
  for (int attempt = 0; file.fd < 0; ++attempt) {
    if (create) {
      // O_EXCL: never through a link, and tells that this call made the file.
      file.fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
      if (file.fd >= 0) {
        if (::fchmod(file.fd, 0600) != 0) {
          const int error = errno;
          ::close(file.fd);
          return std::unexpected(os_failure(path, "cannot create", os_error(error)));
        }
        break;
      }
      if (errno != EEXIST) return std::unexpected(os_failure(path, "cannot create", os_error()));
    }
    file.fd = ::open(path.c_str(), flags);
    if (file.fd >= 0) break;
    const int error = errno;
    if (error == ENOENT && !create) return std::nullopt;
    if (error == ENOENT && attempt < 8) continue;  // removed between the two opens
    if (error == ELOOP) return std::unexpected(refused(path, detail::IS_A_LINK));
    // EISDIR: a directory opened for writing; ENXIO: a FIFO without a
    // reader or a socket, opened for writing without blocking.
    if (error == EISDIR || error == ENXIO) {
      return std::unexpected(refused(path, detail::NOT_A_REGULAR_FILE));
    }
    // Not allowed to open it: the checks usually say why (another owner, a
    // mode that is not 0600).
    struct stat st {};
    if ((error == EACCES || error == EPERM) && ::lstat(path.c_str(), &st) == 0) {
      if (const std::string reason = file_refusal(st); !reason.empty()) {
        return std::unexpected(refused(path, reason));
      }
    }
    return std::unexpected(os_failure(path, "cannot open", os_error(error)));
  }
  if (::fstat(file.fd, &file.st) != 0) {
    const int error = errno;
    ::close(file.fd);
    return std::unexpected(os_failure(path, "cannot check", os_error(error)));
  }
  if (const std::string reason = file_refusal(file.st); !reason.empty()) {
    ::close(file.fd);
    return std::unexpected(refused(path, reason));
  }
  return file;
}

// Clears O_NONBLOCK from a descriptor that is kept (and may be given to a
// child), once it is known to be a regular file.
void keep_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Best effort: makes a rename in `directory` durable.
void sync_directory(const fs::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace detail {

void close_native_handle(NativeHandle handle) noexcept { ::close(static_cast<int>(handle)); }

void write_once(NativeHandle handle, std::string_view bytes) noexcept {
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
    if (n >= 0 || errno != EINTR) return;
  }
}

}  // namespace detail

Result<fs::path> state_folder_path(const StateEnvironment& env) {
  if (env.xdg_state_home && !env.xdg_state_home->empty()) {
    const fs::path base(*env.xdg_state_home);
    if (base.is_absolute()) return base / detail::STATE_FOLDER_NAME;
  }
  if (env.home && !env.home->empty()) {
    const fs::path home(*env.home);
    if (home.is_absolute()) return home / ".local" / "state" / detail::STATE_FOLDER_NAME;
  }
  return std::unexpected(Error("no HOME to keep the update state in"));
}

Result<StateFolder> StateFolder::open(const fs::path& folder) {
  auto normal = detail::folder_path(folder);
  if (!normal) return std::unexpected(normal.error());
  fs::path path = std::move(*normal);
  if (Status parents = check_parents(path); !parents) return std::unexpected(parents.error());
  struct stat st {};
  if (Status made = status_or_create(path, st); !made) return std::unexpected(made.error());
  if (S_ISLNK(st.st_mode)) return std::unexpected(refused(path, detail::IS_A_LINK));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(refused(path, detail::NOT_A_DIRECTORY));
  if (st.st_uid != ::geteuid()) return std::unexpected(refused(path, detail::ANOTHER_OWNER));
  if ((st.st_mode & 022) != 0) return std::unexpected(refused(path, WRITABLE_BY_OTHERS));
  return StateFolder(std::move(path));
}

Result<std::optional<std::string>> StateFolder::read_file(std::string_view name,
                                                          std::size_t max_bytes) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  auto file = open_checked(*path, O_RDONLY, /*create=*/false);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  const int fd = (*file)->fd;
  const auto bytes = detail::read_bounded(
      static_cast<std::uint64_t>((*file)->st.st_size), max_bytes,
      [fd](std::uint8_t* data, std::size_t size) -> std::expected<std::size_t, std::error_code> {
        for (;;) {
          const ssize_t n = ::read(fd, data, size);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return std::unexpected(os_error());
        }
      });
  ::close(fd);
  return detail::read_outcome(*path, max_bytes, bytes);
}

Status StateFolder::replace_file(std::string_view name, std::string_view contents) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  const fs::path temporary = detail::temporary_path(*path);
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_failure(*path, "cannot write", os_error()));
  std::error_code ec;
  if (::fchmod(fd, 0600) != 0) ec = os_error();  // whatever the umask took away
  if (!ec) ec = write_all(fd, contents);
  if (!ec && ::fsync(fd) != 0) ec = os_error();
  if (::close(fd) != 0 && !ec) ec = os_error();
  const char* what = "cannot write";
  if (!ec && ::rename(temporary.c_str(), path->c_str()) != 0) {
    ec = os_error();
    what = "cannot replace";
  }
  if (ec) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_failure(*path, what, ec));
  }
  sync_directory(path_);
  return {};
}

Result<std::optional<UpdateLock>> StateFolder::try_lock(std::string_view name) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  auto file = open_checked(*path, O_RDONLY, /*create=*/true);
  if (!file) return std::unexpected(file.error());
  const int fd = (*file)->fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    return std::unexpected(os_failure(*path, "cannot lock", os_error(error)));
  }
  keep_blocking(fd);
  return std::optional<UpdateLock>(UpdateLock(fd));
}

Result<UpdateLock> StateFolder::adopt_lock(std::string_view name, NativeHandle handle) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  const std::string descriptor = "descriptor " + std::to_string(handle);
  struct stat held {};
  if (handle < 0 || handle > INT_MAX || ::fstat(static_cast<int>(handle), &held) != 0) {
    return std::unexpected(refused(*path, descriptor + " is not open"));
  }
  const int fd = static_cast<int>(handle);
  // The file at the path, checked; the descriptor must be that very file.
  auto file = open_checked(*path, O_RDONLY, /*create=*/false);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::unexpected(refused(*path, "does not exist"));
  ::close((*file)->fd);
  if ((*file)->st.st_dev != held.st_dev || (*file)->st.st_ino != held.st_ino) {
    return std::unexpected(refused(*path, descriptor + " is another file"));
  }
  // Succeeds at once when this open file description holds the lock already.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(refused(*path, "locked by another process"));
    return std::unexpected(os_failure(*path, "cannot lock", os_error()));
  }
  const int fd_flags = ::fcntl(fd, F_GETFD);
  if (fd_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0) {
    return std::unexpected(os_failure(*path, "cannot lock", os_error()));
  }
  return UpdateLock(handle);
}

namespace detail {

Result<OpenedLog> open_log_file(const fs::path& path) {
  auto file = open_checked(path, O_WRONLY | O_APPEND, /*create=*/true);
  if (!file) return std::unexpected(file.error());
  keep_blocking((*file)->fd);
  return OpenedLog{LogFile((*file)->fd), static_cast<std::uint64_t>((*file)->st.st_size)};
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : os_error();
}

}  // namespace detail

}  // namespace self_update
