#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace self_update {

// A file that `FileSystem::write_new_file` created, kept open where the
// platform allows so that it can be told apart from whatever else is later
// found at its path. Destroying it closes the file (the file stays).
class WrittenFile {
 public:
  WrittenFile() = default;
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;
  virtual ~WrittenFile() = default;

  // Empty when the entry at `path` (not following a link) is this very file
  // and a regular file. Otherwise ESTALE (generic category) when something
  // else is there, or the error of reading the entry (ENOENT when nothing
  // is). Where the platform does not keep the file open to tell files apart
  // (Windows), this always succeeds.
  virtual std::error_code is_at(const std::filesystem::path& path) const = 0;
};

// An exclusive lock on a lock file, held until destroyed. The lock file
// itself stays in place.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  virtual ~FileLock() = default;
};

// The file-system operations of the executable swap. The program uses the
// operating system's (`real_file_system`); tests put in fakes that fail on
// purpose. Every operation reports failure as the system's error code and an
// empty code on success. Implementations must be callable from any thread;
// the swap itself serialises its calls.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when there is an entry at `path`. A link counts as itself, whether
  // or not its target exists (links are not followed).
  virtual bool exists(const std::filesystem::path& path) = 0;

  // Removes the entry at `path` (a link itself, never its target; an empty
  // directory as well). A missing entry is not an error.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;

  // Creates `path` as a new file, never following a link and failing when
  // anything is already there, writes `bytes` and flushes them to stable
  // storage. Where files carry permissions, the new file gets the permission
  // bits (0777) of `permissions_from`, never its set-user-ID, set-group-ID
  // or sticky bits; when `permissions_from` cannot be read, it gets 0755
  // narrowed by the process's umask. Returns the written file, through which
  // it can later be recognised. A failed write leaves no partial file behind.
  [[nodiscard]] virtual std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
      const std::filesystem::path& permissions_from) = 0;

  // Creates a new, empty file under a name of its own in `directory`, the way
  // `write_new_file` creates one (never following a link, never over an
  // existing entry), and removes it again: whether files can be created
  // there now. Returns the error of the creation; the removal is best effort.
  virtual std::error_code probe_new_file(const std::filesystem::path& directory) = 0;

  // The bytes of the file at `path` (following a link). Fails with
  // std::errc::file_too_large, having read no more than `max_bytes + 1`
  // bytes, when it is longer than `max_bytes`; with the system's error when
  // it cannot be opened or read.
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
      const std::filesystem::path& path, std::uint64_t max_bytes) = 0;

  // Gives the file at `existing` the further name `link` (a hard link). Fails
  // when `link` exists, with the system's error. Where the file system has no
  // links the error says so: on POSIX systems EPERM (also what Linux's
  // protected_hardlinks returns), EOPNOTSUPP/ENOTSUP or ENOSYS; where the
  // platform's swap does not work by links (Windows) always
  // std::errc::operation_not_supported.
  virtual std::error_code hard_link(const std::filesystem::path& existing,
                                    const std::filesystem::path& link) = 0;

  // Renames `from` to `to` in one step, replacing a file at `to`.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;

  // Opens the lock file `path` (creating it when missing, never following a
  // link) and takes an exclusive lock on it without waiting. The lock is
  // advisory: it excludes only others taking it through this call, in this
  // process (through another call) or in any other. Fails with
  // std::errc::resource_unavailable_try_again, the same on every platform,
  // when someone else holds it; with the system's error when the file cannot
  // be opened or locked.
  [[nodiscard]] virtual std::expected<std::unique_ptr<FileLock>, std::error_code>
  try_lock_exclusive(const std::filesystem::path& path) = 0;

  // Makes the directory's entries (after renames) durable. Where the platform
  // has no such operation this does nothing and succeeds.
  virtual std::error_code sync_directory(const std::filesystem::path& directory) = 0;
};

// The operating system's file system. Lives for the whole process.
FileSystem& real_file_system();

// The full path of the running executable as the operating system reports it
// for the process, not resolved further; nullopt when it cannot be read.
std::optional<std::filesystem::path> current_executable_path();

// The current process id.
std::uint64_t current_process_id();

}  // namespace self_update
