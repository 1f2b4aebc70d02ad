#pragma once

// The per-user update state folder and the files in it: the update records,
// the update locks and the agent's log. Everything in the folder is outside
// input (another user, a `sudo` with the user's HOME, a planted link), so
// the folder and every file are checked before they are used, and a failed
// check is an error naming the path and the reason: the caller then keeps no
// state at all.
//
// POSIX: the folder is created 0700 when missing (its missing parents 0700
// too) and must be a directory, not a link, owned by the running user and
// writable by nobody else; each of its existing parents must be owned by the
// user or by root and, unless its sticky bit is set, writable by nobody else
// (by its group only when that is the user's own group and the user owns
// it); where a parent is a link, the directories it leads to are checked
// too. Files are opened without following links (O_NOFOLLOW) and must be
// regular files owned by the user, with mode 0600 and one link.
// Windows: the folder and its files are no reparse points and are owned by
// the running user (the token's user, or its default owner of new objects:
// the Administrators group in an elevated process); files are regular files
// with one link.
//
// Thread-safe: the calls keep no state beyond the folder's path.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "self_update/error.hpp"

namespace self_update {

// The values of the variables that place the folder (nullopt: unset).
struct StateEnvironment {
  std::optional<std::string> xdg_state_home;  // POSIX: used when absolute
  std::optional<std::string> home;            // POSIX: else HOME/.local/state
  std::optional<std::string> local_app_data;  // Windows: %LOCALAPPDATA%
};

// "<XDG_STATE_HOME>/brenquil-pipeline" when XDG_STATE_HOME is an absolute
// path, else "<HOME>/.local/state/brenquil-pipeline" (POSIX); on Windows
// "<LOCALAPPDATA>\brenquil-pipeline". Errors: "no HOME to keep the update
// state in" / "no LOCALAPPDATA to keep the update state in" when the variable
// needed is unset, empty or not absolute (on Windows: a drive letter and a
// root; a UNC path is not taken, nor a value that is not UTF-8).
[[nodiscard]] Result<std::filesystem::path> state_folder_path(const StateEnvironment& env);

// The native handle of an open file: a file descriptor on POSIX, a HANDLE's
// value on Windows. Every handle made here is close-on-exec (POSIX) or not
// inheritable (Windows): a process spawner gives a child the handles it
// passes explicitly (dup2 on POSIX; on Windows the spawner must make them
// inheritable, e.g. SetHandleInformation(HANDLE_FLAG_INHERIT), to list them).
using NativeHandle = std::intptr_t;

// An open file's native handle, closed when destroyed. Move-only.
class OwnedFile {
 public:
  static constexpr NativeHandle INVALID = -1;  // also INVALID_HANDLE_VALUE's value

  OwnedFile() = default;
  explicit OwnedFile(NativeHandle handle) : handle_(handle) {}
  OwnedFile(OwnedFile&& other) noexcept;
  OwnedFile& operator=(OwnedFile&& other) noexcept;
  ~OwnedFile();

  bool is_open() const { return handle_ != INVALID; }
  NativeHandle native_handle() const { return handle_; }
  // Gives the handle up without closing it.
  NativeHandle release() { return std::exchange(handle_, INVALID); }

 private:
  NativeHandle handle_ = INVALID;
};

// A lock that dies with its holders: flock() on an open file description
// (POSIX), a handle opened without sharing (Windows). The lock is released
// when the last process holding the handle closes it. native_handle() is the
// handle to give a child process, which then holds the lock too.
class UpdateLock : public OwnedFile {
 public:
  using OwnedFile::OwnedFile;
  bool held() const { return is_open(); }
};

// The agent's log, opened for appending (never following a link). Each line
// goes out in one write.
class LogFile : public OwnedFile {
 public:
  using OwnedFile::OwnedFile;
  // Appends `line` and a line feed in one write. Failures are ignored: the
  // log is a diagnosis aid, never a reason to fail.
  void append_line(std::string_view line) const;
};

// Largest log kept: past this size the log becomes "<name>.1" (replacing an
// older one) and a new log is begun.
inline constexpr std::uint64_t LOG_SIZE_LIMIT = 256 * 1024;

class StateFolder {
 public:
  // Creates the folder when missing and checks it (see the top of this
  // file); `folder` must be absolute and is kept lexically normalised. Errors:
  // "<path>: <reason>", where <path> is the folder or the parent at fault,
  // e.g. "/home/u/.local/state/brenquil-pipeline: owned by another user",
  // "...: writable by others" (POSIX: the folder writable by group or others;
  // a parent writable by others, or by a group other than the user's own,
  // without the sticky bit), "...: is a link", "...: not a directory",
  // "<folder>: not an absolute path", or "<path>: cannot create: <system's
  // text>" / "<path>: cannot check: <system's text>" for a failed call.
  [[nodiscard]] static Result<StateFolder> open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return path_; }

  // The contents of the file `name` in the folder, at most `max_bytes`, or
  // nullopt when there is none. Errors ("<path>: <reason>"): "is a link",
  // "not a regular file", "owned by another user", "mode 0644, not 0600"
  // (POSIX), "has more than one link", "larger than <max_bytes> bytes" (with
  // std::errc::file_too_large as its code), or
  // "cannot open: ..." / "cannot read: ..." with the system's text.
  //
  // Every call taking a `name`: "<folder>: not a file name: <name>" when it
  // is empty, "." or "..", holds a slash, a backslash, a colon or a NUL, or
  // is not UTF-8 (shown with U+FFFD for what is not).
  [[nodiscard]] Result<std::optional<std::string>> read_file(std::string_view name,
                                                             std::size_t max_bytes) const;

  // Replaces the file `name` with `contents`: written to a new file of mode
  // 0600 with a random name in the folder, flushed, then renamed over `name`
  // in one step. A failure leaves the old file as it was and no temporary
  // file behind. Errors: "<path>: cannot write: ..." / "<path>: cannot
  // replace: ..." with the system's text.
  [[nodiscard]] Status replace_file(std::string_view name, std::string_view contents) const;

  // Opens the lock file `name` (created 0600 when missing; checked as
  // read_file checks) and takes its lock without waiting. nullopt: another
  // process (or another UpdateLock of this one) holds it. Errors: those of
  // read_file, "<path>: cannot create: ..." or "<path>: cannot lock: ...".
  [[nodiscard]] Result<std::optional<UpdateLock>> try_lock(std::string_view name) const;

  // As try_lock, trying again every millisecond or so while another holds
  // the lock, for at most `patience`; for locks that are held only for an
  // instant (a record's read-modify-write). Errors: those of try_lock, and
  // "<path>: still locked by another process after <n> ms".
  [[nodiscard]] Result<UpdateLock> lock_waiting(std::string_view name,
                                                std::chrono::milliseconds patience) const;

  // Whether `handle`, received from a parent process, is an open handle of
  // the lock file `name` of this folder that holds the lock (taking it when
  // nobody does). Used by the agent for the handle the run passed on. On
  // success the UpdateLock owns the handle and has made it close-on-exec
  // (not inheritable); on an error the handle is left as it was. Errors
  // ("<path>: <reason>", <path> the lock file): "descriptor <n> is not
  // open" / "handle <n> is not open", "... is another file" (POSIX: another
  // device and inode than the file at the path; Windows: another file index),
  // "handle <n> is not a file" (Windows), "does not exist", the checks of
  // read_file on the file at the path, "locked by another process" (POSIX),
  // "handle <n> does not hold the lock" (Windows: the file is not open
  // without sharing), "cannot lock: ...".
  [[nodiscard]] Result<UpdateLock> adopt_lock(std::string_view name, NativeHandle handle) const;

  // Opens the log `name` for appending (created 0600 when missing, checked as
  // read_file checks); when it already holds LOG_SIZE_LIMIT bytes or more it
  // is first renamed to "<name>.1", replacing that file. Errors: those of
  // read_file, "<path>: cannot create: ...", "<path>: cannot rotate: ...".
  // The handle is fit to be a child's standard output and error. Several
  // processes may append to one log at once (Windows: it is opened sharing
  // reading, writing and deletion).
  [[nodiscard]] Result<LogFile> open_log(std::string_view name) const;

 private:
  explicit StateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace self_update
