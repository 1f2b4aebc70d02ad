#include "self_update/swap.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <string>

#include "base/ascii.hpp"
#include "digest/sha256.hpp"
#include "unicode/utf8.hpp"

namespace self_update {
namespace {

// The path as UTF-8 text for messages, or nullopt when it is not valid Unicode.
std::optional<std::string> utf8_text(const std::filesystem::path& path) {
  try {
    const std::u8string u8 = path.u8string();
    std::string text(u8.begin(), u8.end());
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

std::filesystem::path backup_path_for(const std::filesystem::path& directory,
                                      const std::filesystem::path& executable) {
  const std::filesystem::path name = executable.filename();
  if (name.empty() || !utf8_text(name)) return directory / "app.old";
  std::filesystem::path backup = directory / name;
  backup += ".old";
  return backup;
}

// The lock file that keeps two instances from swapping the same executable at
// once, named after the executable like the backup.
std::filesystem::path lock_path_for(const std::filesystem::path& directory,
                                    const std::filesystem::path& executable) {
  const std::filesystem::path name = executable.filename();
  if (name.empty() || !utf8_text(name)) return directory / ".app.update.lock";
  std::filesystem::path lock = directory / ".";
  lock += name;
  lock += ".update.lock";
  return lock;
}

std::string display(const std::filesystem::path& path) {
  if (auto text = utf8_text(path)) return *std::move(text);
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

namespace {

// The swap itself, run under the context's swap lock.
Status swap_locked(std::span<const std::uint8_t> bytes, std::string_view expected_sha256,
                   const SwapContext& context) {
  if (context.abandon != nullptr && context.abandon->load()) {
    return std::unexpected(Error(ErrorKind::abandoned, std::string(SWAP_ABANDONED_MESSAGE)));
  }

  const std::string computed = digest::sha256_hex(bytes);
  if (!base::equal_ignoring_ascii_case(computed, expected_sha256)) {
    return std::unexpected(
        Error(fmt::format("Binary swap aborted: SHA-256 digest mismatch. Expected: {}, Got: {}",
                          expected_sha256, computed)));
  }

  if (!context.executable_path) {
    return std::unexpected(Error("Failed to resolve current running executable path"));
  }
  const std::filesystem::path& executable = *context.executable_path;
  const std::filesystem::path directory = executable.parent_path();
  if (directory.empty()) {
    return std::unexpected(Error("Cannot determine parent directory of current executable"));
  }

  FileSystem& fs = context.file_system;
  // Another instance of this executable may be updating it too: only one
  // swaps, the other gives up before writing anything. The lock file stays
  // (removing it would let a third instance lock a new file while the
  // second still holds the old one).
  auto lock = fs.try_lock_exclusive(lock_path_for(directory, executable));
  if (!lock) {
    if (lock.error() == std::errc::resource_unavailable_try_again) {
      return std::unexpected(Error(std::string(SWAP_IN_PROGRESS_MESSAGE), lock.error()));
    }
    // The lock file sits where the staging file would be written: a
    // directory that refuses one refuses the other.
    return std::unexpected(Error("Failed to write new binary to staging path", lock.error()));
  }

  const std::filesystem::path staging =
      directory / fmt::format(".update_new_{}.tmp", context.process_id);
  // Whatever sits at the staging path (an earlier attempt of this process, or
  // a planted link) goes; the file is then created afresh, never through a link.
  (void)fs.remove(staging);
  auto written = fs.write_new_file(staging, bytes, executable);
  if (!written) {
    return std::unexpected(Error("Failed to write new binary to staging path", written.error()));
  }

  // An entry found at the backup path goes, a dangling link included; a
  // failure shows in the next step.
  const std::filesystem::path backup = backup_path_for(directory, executable);
  if (fs.exists(backup)) (void)fs.remove(backup);

  // Prefer a second link to the old build: the executable path then never
  // lacks a complete build. Where linking is impossible, move the old build aside.
  const bool linked = !fs.hard_link(executable, backup);
  if (!linked) {
    if (const auto ec = fs.rename(executable, backup)) {
      return std::unexpected(Error("Failed to rename currently running executable to .old", ec));
    }
  }

  // What goes into place is the file written above, not something put at
  // the staging path since (where the platform can tell).
  std::error_code ec = (*written)->is_at(staging);
  if (!ec) ec = fs.rename(staging, executable);
  if (ec) {
    if (linked) {
      (void)fs.remove(backup);
    } else {
      (void)fs.rename(backup, executable);
    }
    (void)fs.remove(staging);
    return std::unexpected(
        Error(fmt::format("Failed to swap new binary into place, rolled back: {} (os error {})",
                          ec.message(), ec.value()),
              ec));
  }
  // The swap has happened; making the directory durable is best effort.
  (void)fs.sync_directory(directory);
  return {};
}

}  // namespace

Status apply_binary_swap(std::span<const std::uint8_t> bytes, std::string_view expected_sha256,
                         const SwapContext& context) {
  {
    const std::lock_guard lock(context.swap_lock);
    if (auto status = swap_locked(bytes, expected_sha256, context); !status) return status;
  }
  // Printed once the lock is released, so that the line's writer never waits
  // on it.
  context.lines.out(
      fmt::format("[OTA UPDATER] Atomic binary swap successful. Updated binary in place: {}",
                  display(*context.executable_path)));
  return {};
}

}  // namespace self_update
