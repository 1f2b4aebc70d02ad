#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "self_update/error.hpp"
#include "self_update/file_system.hpp"
#include "self_update/line_sink.hpp"

namespace self_update {

// What the swap works on. All references are borrowed for the call.
struct SwapContext {
  // Path of the running executable, read once when the program started (a
  // running program's own path may follow a rename, so it is not read again).
  // nullopt: the path could not be determined.
  std::optional<std::filesystem::path> executable_path;
  std::uint64_t process_id = 0;
  FileSystem& file_system;
  LineSink& lines;
  // Serialises the swaps of one executable within the process (the lock
  // file serialises those of several processes). Whoever owns it can wait
  // for a swap that has begun by locking it.
  std::mutex& swap_lock;
  // When set and true once the swap's turn has come, the swap is abandoned
  // before it touches anything (the program is ending).
  const std::atomic<bool>* abandon = nullptr;
};

// What a swap that succeeded did.
enum class SwapOutcome {
  swapped,           // the new build is at the executable path, the old one is the backup
  already_in_place,  // the executable path held the announced version or a newer one already
};

// Whether a swap could write its staging file now, checked before anything
// is downloaded: the executable path is known and has a directory part, and
// a new file can be created in that directory (FileSystem::probe_new_file;
// nothing stays behind). Takes no lock; thread-safe. Errors, as the swap's:
//   "Failed to resolve current running executable path"         no cause
//   "Cannot determine parent directory of current executable"   no cause
//   "Failed to write new binary to staging path"                cause: the creation's OS error
[[nodiscard]] Status check_swap_possible(const SwapContext& context);

// Puts `bytes` in place of the running executable, keeping the old build as
// "<name>.old" beside it ("app.old" when the name is not valid Unicode).
// Thread-safe: every swap holds `context.swap_lock` from start to end, and
// the lock file from taking it to the end. The steps, in this order:
//  1. `abandon` is set: the swap is abandoned, touching nothing.
//  2. SHA-256 of `bytes` must equal `expected_sha256` (compared as received:
//     same length, ASCII letters without regard to case, no trimming).
//  3. The executable path and its directory must be known.
//  4. Lock: takes ".<name>.update.lock" in that directory (".app.update.lock"
//     when the name is not valid Unicode) without waiting, so that two
//     instances of one executable never interleave their swaps. The file is
//     created when missing and never removed (deleting it would let a later
//     instance lock a fresh file while an earlier one still holds the old).
//  5. Already in place: when the file now at the executable path (read up to
//     UPDATE_SIZE_LIMIT bytes) carries exactly one build-version marker
//     (build_version.hpp) and `announced_version` is not newer than its
//     version (is_newer_version), another instance has put this update or a
//     newer one in place: nothing is written, renamed or removed, and the
//     swap succeeds with SwapOutcome::already_in_place. A file that cannot
//     be read, is longer, or carries no marker or several is swapped.
//  6. Staging: writes ".update_new_<pid>.tmp" in the directory, created
//     afresh (whatever was there is removed, links are not followed) with
//     the running executable's permission bits (never set-user-ID,
//     set-group-ID or sticky; 0755 narrowed by the umask when the executable
//     cannot be read, for instance after it was moved, and step 7 then
//     fails), flushed to disk.
//  7. Backup: removes an entry at the backup path (a link itself, whether or
//     not its target exists; a failed removal is ignored), then gives the
//     old build the backup name as a second link (POSIX), or renames it
//     there where links are not supported. Links count as not supported
//     only when the link fails with EPERM (no links on the file system, or
//     Linux's protected_hardlinks), EOPNOTSUPP/ENOTSUP or ENOSYS, or on
//     Windows, whose file system reports operation_not_supported by design;
//     any other failure (EEXIST, EACCES, ENOSPC, EIO, EMLINK, ...) fails.
//  8. Swap in: right before the rename, where the platform can tell (not on
//     Windows), the entry at the staging path must still be the file
//     written (ESTALE otherwise); then renames it over the executable path,
//     so that on POSIX systems that path always holds a complete build. On
//     failure, or when an exception leaves this step, rolls back first (the
//     backup link removed or the old build renamed back, the staging file
//     removed).
// On Windows a console control event arriving between steps 7 and 8 does not
// end the process before the swap has finished or rolled back (an external
// kill still can).
//
// Lines, to `lines.out` once the swap lock is released (paths as UTF-8, with
// U+FFFD for what is not valid Unicode in them):
//   swapped:          "[OTA UPDATER] Atomic binary swap successful. Updated binary in place:
//                      <path>"
//   already in place: "[OTA UPDATER] The executable at <path> is already v<marker version>;
//                      nothing to swap"
//
// Errors by step, of ErrorKind::failed unless a kind is named:
//  1 "Update abandoned: the program is ending"                  no cause; ErrorKind::abandoned
//  2 "Binary swap aborted: SHA-256 digest mismatch. Expected: <expected_sha256>, Got: <hex>"
//                                                               no cause
//  3 "Failed to resolve current running executable path"        no cause
//  3 "Cannot determine parent directory of current executable"  no cause
//  4 "another update of this executable is in progress"         cause: the lock's error (held
//                                                                elsewhere); nothing written
//  4 "Failed to write new binary to staging path"               cause: the OS error opening or
//                                                                locking the lock file
//  6 "Failed to write new binary to staging path"               cause: the write's OS error
//  7 "Failed to rename currently running executable to .old"    cause: the OS error of the
//                                                                rename, or of a link that
//                                                                failed for another reason
//                                                                than missing support; the
//                                                                staging file stays
//  8 "Failed to swap new binary into place, rolled back: <system message> (os error <n>)"
//                                                               cause: the OS error (ESTALE
//                                                                when the staging file was
//                                                                replaced); the old build is
//                                                                back at the executable path
//                                                                where the system allowed
[[nodiscard]] Result<SwapOutcome> apply_binary_swap(std::span<const std::uint8_t> bytes,
                                                    std::string_view expected_sha256,
                                                    std::string_view announced_version,
                                                    const SwapContext& context);

}  // namespace self_update
