#include "install/swap.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <string>

#include "announcement/version.hpp"
#include "base/ascii.hpp"
#include "digest/sha256.hpp"
#include "download.hpp"
#include "install/swap_guard.hpp"
#include "messages.hpp"
#include "self_update/build_version.hpp"
#include "unicode/to_utf8.hpp"

namespace self_update {
namespace {

// The path as UTF-8 text, or nullopt when it is not valid Unicode.
std::optional<std::string> utf8_text(const std::filesystem::path& path) {
  return unicode::path_to_utf8_strict(path);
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

// A path for the lines: never fails, whatever the name holds.
std::string display(const std::filesystem::path& path) { return unicode::path_to_utf8_lossy(path); }

// Whether a failed link means that the file system has no links, so that the
// old build is moved aside by renaming instead.
bool links_unsupported(std::error_code ec) {
  return ec == std::errc::operation_not_permitted || ec == std::errc::operation_not_supported ||
         ec == std::errc::not_supported || ec == std::errc::function_not_supported;
}

// The version in the build at `executable`, when it declares exactly one.
std::optional<std::string> version_in_place(FileSystem& fs,
                                            const std::filesystem::path& executable) {
  const auto bytes = fs.read_file(executable, UPDATE_SIZE_LIMIT);
  if (!bytes) return std::nullopt;
  BuildMarkerScanner scanner;
  scanner.finish(*bytes);
  if (scanner.count() != 1) return std::nullopt;
  return scanner.version();
}

// Runs `step`, ignoring its result and any exception: for the rollback, each
// of whose steps is attempted whatever became of the others.
template <class Step>
void attempt(Step&& step) noexcept {
  try {
    (void)step();
  } catch (...) {
  }
}

struct Swapped {
  SwapOutcome outcome;
  std::string version_in_place;  // for SwapOutcome::already_in_place
};

// The executable's directory, or the swap's error when there is none.
[[nodiscard]] Result<std::filesystem::path> swap_directory(const SwapContext& context) {
  if (!context.executable_path) {
    return std::unexpected(Error(std::string(msg::NO_EXECUTABLE_PATH)));
  }
  std::filesystem::path directory = context.executable_path->parent_path();
  if (directory.empty()) {
    return std::unexpected(Error(std::string(msg::NO_PARENT_DIRECTORY)));
  }
  return directory;
}

// The paths one swap works on, all in the executable's directory.
struct SwapPaths {
  std::filesystem::path directory;
  std::filesystem::path executable;
  std::filesystem::path lock;
  std::filesystem::path staging;
  std::filesystem::path backup;
};

SwapPaths swap_paths(const std::filesystem::path& directory, const SwapContext& context) {
  const std::filesystem::path& executable = *context.executable_path;
  return SwapPaths{directory, executable, lock_path_for(directory, executable),
                   directory / fmt::format(".update_new_{}.tmp", context.process_id),
                   backup_path_for(directory, executable)};
}

// What the swap checks before it touches anything: that the program is not
// ending, and that the bytes are the announced build.
[[nodiscard]] Status check_swap_start(std::span<const std::uint8_t> bytes,
                                      std::string_view expected_sha256,
                                      const SwapContext& context) {
  if (context.abandon != nullptr && context.abandon->load()) {
    return std::unexpected(Error(ErrorKind::abandoned, std::string(msg::SWAP_ABANDONED)));
  }
  const std::string computed = digest::sha256_hex(bytes);
  if (!base::equal_ignoring_ascii_case(computed, expected_sha256)) {
    return std::unexpected(
        Error(fmt::format(msg::SWAP_DIGEST_MISMATCH, expected_sha256, computed)));
  }
  return {};
}

// Another instance of this executable may be updating it too: only one
// swaps, the other gives up before writing anything. The lock file stays
// (removing it would let a third instance lock a new file while the second
// still holds the old one).
[[nodiscard]] Result<std::unique_ptr<FileLock>> lock_executable(FileSystem& fs,
                                                                const SwapPaths& paths) {
  auto lock = fs.try_lock_exclusive(paths.lock);
  if (lock) return std::move(*lock);
  if (lock.error() == std::errc::resource_unavailable_try_again) {
    return std::unexpected(Error(std::string(msg::SWAP_IN_PROGRESS), lock.error()));
  }
  // The lock file sits where the staging file would be written: a directory
  // that refuses one refuses the other.
  return std::unexpected(Error(std::string(msg::STAGING_WRITE_FAILED), lock.error()));
}

// Writes the new build to the staging path. Whatever sits there (an earlier
// attempt of this process, or a planted link) goes; the file is then created
// afresh, never through a link.
[[nodiscard]] Result<std::unique_ptr<WrittenFile>> write_staging(
    FileSystem& fs, const SwapPaths& paths, std::span<const std::uint8_t> bytes) {
  (void)fs.remove(paths.staging);
  auto written = fs.write_new_file(paths.staging, bytes, paths.executable);
  if (!written) {
    return std::unexpected(Error(std::string(msg::STAGING_WRITE_FAILED), written.error()));
  }
  return std::move(*written);
}

// Gives the old build its backup name; true when by a second link. A link
// is preferred: the executable path then never lacks a complete build. Only
// where the file system has no links is the old build moved aside.
[[nodiscard]] Result<bool> keep_old_build(FileSystem& fs, const SwapPaths& paths) {
  const std::error_code link_error = fs.hard_link(paths.executable, paths.backup);
  if (!link_error) return true;
  if (!links_unsupported(link_error)) {
    return std::unexpected(Error(std::string(msg::MOVE_ASIDE_FAILED), link_error));
  }
  if (const auto ec = fs.rename(paths.executable, paths.backup)) {
    return std::unexpected(Error(std::string(msg::MOVE_ASIDE_FAILED), ec));
  }
  return false;
}

// Undoes keep_old_build and removes the staging file, each step attempted
// whatever became of the others.
void roll_back(FileSystem& fs, const SwapPaths& paths, bool linked) noexcept {
  if (linked) {
    attempt([&] { return fs.remove(paths.backup); });
  } else {
    attempt([&] { return fs.rename(paths.backup, paths.executable); });
  }
  attempt([&] { return fs.remove(paths.staging); });
}

// Renames the staging file over the executable path, rolling back on
// failure. What goes into place is the file written, not something put at
// the staging path since (where the platform can tell).
[[nodiscard]] Status move_new_build_in(FileSystem& fs, const SwapPaths& paths,
                                       const WrittenFile& written, bool linked) {
  std::error_code ec;
  try {
    ec = written.is_at(paths.staging);
    if (!ec) ec = fs.rename(paths.staging, paths.executable);
  } catch (...) {
    roll_back(fs, paths, linked);
    throw;
  }
  if (!ec) return {};
  roll_back(fs, paths, linked);
  return std::unexpected(Error(fmt::format(msg::SWAP_IN_FAILED, ec.message(), ec.value()), ec));
}

// The swap itself, run under the context's swap lock.
[[nodiscard]] Result<Swapped> swap_locked(std::span<const std::uint8_t> bytes,
                                          std::string_view expected_sha256,
                                          std::string_view announced_version,
                                          const SwapContext& context) {
  if (auto started = check_swap_start(bytes, expected_sha256, context); !started) {
    return std::unexpected(std::move(started.error()));
  }
  auto directory = swap_directory(context);
  if (!directory) return std::unexpected(std::move(directory.error()));
  const SwapPaths paths = swap_paths(*directory, context);
  FileSystem& fs = context.file_system;

  const auto lock = lock_executable(fs, paths);  // held to the end of the swap
  if (!lock) return std::unexpected(lock.error());
  // Another instance may have swapped this update (or a newer one) in while
  // this one downloaded: swapping again would make the new build the backup
  // and lose the only copy of the old one.
  if (auto in_place = version_in_place(fs, paths.executable);
      in_place && !is_newer_version(*in_place, announced_version)) {
    return Swapped{SwapOutcome::already_in_place, *std::move(in_place)};
  }

  const auto written = write_staging(fs, paths, bytes);
  if (!written) return std::unexpected(written.error());
  // An entry found at the backup path goes, a dangling link included; a
  // failure shows in the next step.
  if (fs.exists(paths.backup)) (void)fs.remove(paths.backup);

  // From here to the end of the rollback the executable path may lack a
  // build (between two renames): console events wait (Windows).
  const detail::ConsoleEventGuard hold_console_events;
  const auto linked = keep_old_build(fs, paths);
  if (!linked) return std::unexpected(linked.error());
  if (auto moved = move_new_build_in(fs, paths, **written, *linked); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  // The swap has happened; making the directory durable is best effort.
  (void)fs.sync_directory(paths.directory);
  return Swapped{SwapOutcome::swapped, {}};
}

}  // namespace

Status check_swap_possible(const SwapContext& context) {
  auto directory = swap_directory(context);
  if (!directory) return std::unexpected(std::move(directory.error()));
  if (const auto ec = context.file_system.probe_new_file(*directory)) {
    return std::unexpected(Error(std::string(msg::STAGING_WRITE_FAILED), ec));
  }
  return {};
}

Result<SwapOutcome> apply_binary_swap(std::span<const std::uint8_t> bytes,
                                      std::string_view expected_sha256,
                                      std::string_view announced_version,
                                      const SwapContext& context) {
  Result<Swapped> done = [&] {
    const std::lock_guard lock(context.swap_lock);
    return swap_locked(bytes, expected_sha256, announced_version, context);
  }();
  if (!done) return std::unexpected(std::move(done.error()));
  // Printed once the lock is released, so that the line's writer never waits
  // on it.
  const std::string path = display(*context.executable_path);
  if (done->outcome == SwapOutcome::already_in_place) {
    context.lines.out(fmt::format(msg::ALREADY_IN_PLACE_LINE, path, done->version_in_place));
  } else {
    context.lines.out(fmt::format(msg::SWAPPED_LINE, path));
  }
  return done->outcome;
}

}  // namespace self_update
