// The state folder's code that is plain C++ and the same on every platform:
// paths of the folder's files and temporary files, the error texts, and the
// move operations of the lock and the log over the platform's close call.

#include "state/state_folder.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "state/state_folder_shared.hpp"
#include "unicode/to_utf8.hpp"
#include "unicode/utf8.hpp"

namespace self_update {

namespace detail {

std::optional<std::filesystem::path> path_from_utf8(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  const std::u8string utf8(text.begin(), text.end());
  return std::filesystem::path(utf8);
}

std::string display_path(const std::filesystem::path& path) {
  return unicode::path_to_utf8_lossy(path);
}

Error refused(const std::filesystem::path& path, std::string_view reason) {
  std::string message = display_path(path);
  message += ": ";
  message += reason;
  return Error(std::move(message));
}

Error os_failure(const std::filesystem::path& path, std::string_view what,
                 std::error_code os_error) {
  std::string message = display_path(path);
  message += ": ";
  message += what;
  message += ": ";
  message += os_error.message();
  return Error(std::move(message), os_error);
}

// Carries file_too_large, by which callers tell this refusal from the others.
Error too_large(const std::filesystem::path& path, std::size_t max_bytes) {
  return Error(refused(path, "larger than " + std::to_string(max_bytes) + " bytes").message(),
               std::make_error_code(std::errc::file_too_large));
}

Result<std::optional<std::string>> read_outcome(
    const std::filesystem::path& path, std::size_t max_bytes,
    const std::expected<std::vector<std::uint8_t>, std::error_code>& bytes) {
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large) {
      return std::unexpected(too_large(path, max_bytes));
    }
    return std::unexpected(os_failure(path, "cannot read", bytes.error()));
  }
  return std::string(bytes->begin(), bytes->end());
}

Result<std::filesystem::path> folder_path(const std::filesystem::path& folder) {
  std::filesystem::path path = folder.lexically_normal();
  if (!path.has_filename()) path = path.parent_path();  // a trailing separator
  if (!path.is_absolute() || path == path.root_path()) {
    return std::unexpected(refused(folder, "not an absolute path"));
  }
  return path;
}

Result<std::filesystem::path> entry_path(const std::filesystem::path& folder,
                                         std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
  const std::optional<std::filesystem::path> entry = plain ? path_from_utf8(name) : std::nullopt;
  if (!entry) {
    return std::unexpected(refused(folder, "not a file name: " + unicode::to_utf8_lossy(name)));
  }
  return folder / *entry;
}

std::filesystem::path temporary_path(const std::filesystem::path& file) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device random;
  std::uint64_t bits = (std::uint64_t{random()} << 32) ^ std::uint64_t{random()};
  std::array<char, 16> digits{};
  for (char& digit : digits) {
    digit = HEX[bits & 0xF];
    bits >>= 4;
  }
  std::filesystem::path temporary = file;
  temporary += "." + std::string(digits.data(), digits.size()) + ".tmp";
  return temporary;
}

}  // namespace detail

OwnedFile::OwnedFile(OwnedFile&& other) noexcept : handle_(other.release()) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    if (is_open()) detail::close_native_handle(handle_);
    handle_ = other.release();
  }
  return *this;
}

OwnedFile::~OwnedFile() {
  if (is_open()) detail::close_native_handle(handle_);
}

Result<UpdateLock> StateFolder::lock_waiting(std::string_view name,
                                             std::chrono::milliseconds patience) const {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto lock = try_lock(name);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (*lock) return std::move(**lock);
    if (std::chrono::steady_clock::now() >= until) {
      return std::unexpected(Error(detail::display_path(path_ / std::string(name)) +
                                   ": still locked by another process after " +
                                   std::to_string(patience.count()) + " ms"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<LogFile> StateFolder::open_log(std::string_view name) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  for (bool rotated = false;; rotated = true) {
    auto opened = detail::open_log_file(*path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (rotated || opened->size < LOG_SIZE_LIMIT) return std::move(opened->file);
    opened->file = LogFile();  // closed before it is renamed
    std::filesystem::path older = *path;
    older += ".1";
    if (const std::error_code error = detail::rename_replacing(*path, older)) {
      return std::unexpected(detail::os_failure(*path, "cannot rotate", error));
    }
  }
}

void LogFile::append_line(std::string_view line) const {
  if (!is_open()) return;
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes += line;
  bytes += '\n';
  detail::write_once(native_handle(), bytes);
}

}  // namespace self_update
