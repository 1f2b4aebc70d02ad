#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace self_update {

// The file-system operations of the executable swap. The program uses the
// operating system's (`real_file_system`); tests put in fakes that fail on
// purpose. Every operation reports failure as the system's error code and an
// empty code on success. Implementations must be callable from any thread;
// the swap itself serialises its calls.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when the attributes of `path` can be read, following links.
  virtual bool exists(const std::filesystem::path& path) = 0;

  // Removes the entry at `path` (a link itself, never its target; an empty
  // directory as well). A missing entry is not an error.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;

  // Creates `path` as a new file, never following a link and failing when
  // anything is already there, writes `bytes`, flushes them to stable storage
  // and closes it. Where files carry permissions, the new file gets those of
  // `permissions_from`. A failed write leaves no partial file behind.
  virtual std::error_code write_new_file(const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes,
                                         const std::filesystem::path& permissions_from) = 0;

  // Gives the file at `existing` the further name `link` (a hard link). Fails
  // when `link` exists, or where the platform's swap does not work by links
  // (then with std::errc::operation_not_supported).
  virtual std::error_code hard_link(const std::filesystem::path& existing,
                                    const std::filesystem::path& link) = 0;

  // Renames `from` to `to` in one step, replacing a file at `to`.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;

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
