#pragma once

// What the state folder code of both platforms shares: the folder's name,
// the reasons and error texts, the paths of the folder, its files and their
// temporary files, and two calls each platform provides for the shared code
// (closing a handle, writing to one).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "self_update/error.hpp"
#include "state/state_folder.hpp"

namespace self_update::detail {

// The last component of the state folder's path.
inline constexpr std::string_view STATE_FOLDER_NAME = "brenquil-pipeline";

// The reasons of refusals that both platforms give.
inline constexpr char IS_A_LINK[] = "is a link";
inline constexpr char NOT_A_DIRECTORY[] = "not a directory";
inline constexpr char NOT_A_REGULAR_FILE[] = "not a regular file";
inline constexpr char ANOTHER_OWNER[] = "owned by another user";
inline constexpr char MORE_THAN_ONE_LINK[] = "has more than one link";

// `text` as a path, or nullopt when it is not well-formed UTF-8.
std::optional<std::filesystem::path> path_from_utf8(std::string_view text);
// `path` as UTF-8 (ill-formed parts replaced), for messages.
std::string display_path(const std::filesystem::path& path);

// "<path>: <reason>".
Error refused(const std::filesystem::path& path, std::string_view reason);
// "<path>: <what>: <the system's text>", with `os_error` as the cause.
Error os_failure(const std::filesystem::path& path, std::string_view what,
                 std::error_code os_error);
// "<path>: larger than <max_bytes> bytes".
Error too_large(const std::filesystem::path& path, std::size_t max_bytes);

// What read_file gives for the outcome of detail::read_bounded on `path`.
[[nodiscard]] Result<std::optional<std::string>> read_outcome(
    const std::filesystem::path& path, std::size_t max_bytes,
    const std::expected<std::vector<std::uint8_t>, std::error_code>& bytes);

// `folder` lexically normalised, without a trailing separator. Error:
// "<folder>: not an absolute path" (a root alone is none either).
[[nodiscard]] Result<std::filesystem::path> folder_path(const std::filesystem::path& folder);

// The path of the file `name` in `folder`. Errors: "<folder>: not a file
// name: <name>" when `name` is empty, "." or "..", or holds a separator, a
// colon or a NUL, or is not well-formed UTF-8.
[[nodiscard]] Result<std::filesystem::path> entry_path(const std::filesystem::path& folder,
                                                       std::string_view name);
// "<file>.<16 random hex digits>.tmp", beside `file`.
std::filesystem::path temporary_path(const std::filesystem::path& file);

// The log at `path` opened for appending (created 0600 when missing, checked
// as read_file checks), with the bytes it holds now; the platform's file
// defines it.
struct OpenedLog {
  LogFile file;
  std::uint64_t size = 0;
};
[[nodiscard]] Result<OpenedLog> open_log_file(const std::filesystem::path& path);
// Renames `from` to `to` in one step, replacing a file at `to`; the
// platform's file defines it.
[[nodiscard]] std::error_code rename_replacing(const std::filesystem::path& from,
                                               const std::filesystem::path& to);

// Closes a valid handle (close() / CloseHandle); the platform's file defines it.
void close_native_handle(NativeHandle handle) noexcept;
// Writes `bytes` in one call, ignoring failures; the platform's file defines it.
void write_once(NativeHandle handle, std::string_view bytes) noexcept;

}  // namespace self_update::detail
