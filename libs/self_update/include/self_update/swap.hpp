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

// The message of a swap that did not start because the program is ending.
inline constexpr std::string_view SWAP_ABANDONED_MESSAGE =
    "Update abandoned: the program is ending";

// The message of a swap that found another instance's swap of the same
// executable under way.
inline constexpr std::string_view SWAP_IN_PROGRESS_MESSAGE =
    "another update of this executable is in progress";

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
// nothing stays behind). Errors (message exactly, as the swap's own): "Failed
// to resolve current running executable path", "Cannot determine parent
// directory of current executable", "Failed to write new binary to staging
// path" (the creation's OS error as cause). Takes no lock; thread-safe.
[[nodiscard]] Status check_swap_possible(const SwapContext& context);

// Puts `bytes` in place of the running executable, keeping the old build as
// "<name>.old" beside it. First checks that SHA-256 of `bytes` equals
// `expected_sha256` (compared as received: same length, ASCII letters without
// regard to case, no trimming).
//
// Then takes the lock file ".<name>.update.lock" in the executable's
// directory (".app.update.lock" when the name is not valid Unicode, as the
// backup becomes "app.old"), without waiting, and holds it until the swap
// ends, so that two instances of one executable never interleave their
// swaps. The lock file is created when missing and never removed: deleting
// it would let a later instance lock a fresh file while an earlier one still
// holds the old.
//
// Under the locks, the file now at the executable path is read (at most
// UPDATE_SIZE_LIMIT bytes). When it carries exactly one build-version marker
// (build_version.hpp) and `announced_version` is not newer than the marker's
// version (is_newer_version), another instance has already put this update
// or a newer one in place: nothing is written, renamed or removed, the swap
// prints "[OTA UPDATER] The executable at <path> is already v<marker
// version>; nothing to swap" to `lines.out` and succeeds with
// SwapOutcome::already_in_place. A file that cannot be read, is longer, or
// carries no marker or several is swapped as usual.
//
// The new build is written to ".update_new_<pid>.tmp" in the executable's
// directory, created afresh (whatever was there is removed, links are not
// followed) with the running executable's permission bits (never set-user-ID,
// set-group-ID or sticky; 0755 narrowed by the umask when the executable
// cannot be read, for instance after it was moved, in which case the swap
// fails at moving the old build aside) and flushed to disk. An entry at the
// backup path is removed first, a link itself whether or not its target
// exists; a failed removal is ignored. On POSIX systems the old build gets
// its backup name as a second link and the new build is renamed over the
// executable path in one step, so that path always holds a complete build;
// where links are not supported the old build is renamed aside and the new
// one renamed in, with a rename back on failure. Links count as not
// supported only when the link fails with EPERM (a file system without
// links, or Linux's protected_hardlinks), EOPNOTSUPP/ENOTSUP or ENOSYS, or,
// on Windows, where the file system reports operation_not_supported by
// design; any other failure of the link (EEXIST, EACCES, ENOSPC, EIO,
// EMLINK, ...) fails the swap as a failed move aside would. On Windows a
// console control event that arrives between the two renames does not end
// the process before the swap has finished or rolled back (an external kill
// still can). Should an exception leave the swap between its renames, the
// rollback runs before it goes on. Right before that last rename, where the
// platform can tell (not on Windows), the entry at the staging path must
// still be the file written; otherwise the swap is rolled back with ESTALE
// as the error. On success prints "[OTA UPDATER] Atomic binary swap
// successful. Updated binary in place: <path>" to `lines.out`.
//
// Errors (message exactly): "Binary swap aborted: SHA-256 digest mismatch.
// Expected: {}, Got: {}", "Failed to resolve current running executable path",
// "Cannot determine parent directory of current executable", "another update
// of this executable is in progress" (the lock is held; nothing was written;
// the lock's error as cause), "Failed to write new binary to staging path"
// (OS error as cause; also when the lock file cannot be opened or locked),
// "Failed to rename currently running executable to .old" (OS error as cause,
// that of the rename or of a link that failed for another reason than
// missing support; the staging file stays), "Failed to swap new binary into place, rolled
// back: <system message> (os error <n>)" (the old build is back at the
// executable path where the system allowed it; ESTALE when the staging file
// was replaced), and "Update abandoned: the program is ending" (of kind
// ErrorKind::abandoned) when `abandon` was set.
//
// Paths in lines are shown as UTF-8, with U+FFFD for what is not valid
// Unicode in them.
//
// Thread-safe: every swap holds `context.swap_lock` from start to end, and
// the lock file from taking it to the end.
[[nodiscard]] Result<SwapOutcome> apply_binary_swap(std::span<const std::uint8_t> bytes,
                                                    std::string_view expected_sha256,
                                                    std::string_view announced_version,
                                                    const SwapContext& context);

}  // namespace self_update
