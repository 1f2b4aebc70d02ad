// The state folder on Windows: the folder and its files are opened without
// following reparse points and checked (none is one, the running user owns
// them), and a lock is a handle of the lock file opened without sharing.

#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "install/bounded_read.hpp"
#include "state/state_folder.hpp"
#include "state/state_folder_shared.hpp"

namespace self_update {
namespace fs = std::filesystem;
using detail::os_failure;
using detail::refused;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD CHUNK = 0x40000000U;  // the most one ReadFile or WriteFile is given

std::error_code os_error(DWORD error = ::GetLastError()) {
  return {static_cast<int>(error), std::system_category()};
}

NativeHandle to_native(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }
HANDLE from_native(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// A HANDLE closed when it goes out of scope.
class OwnedHandle : public OwnedFile {
 public:
  explicit OwnedHandle(HANDLE handle) : OwnedFile(to_native(handle)) {}
  HANDLE get() const { return from_native(native_handle()); }
  HANDLE release() { return from_native(OwnedFile::release()); }
};

// One kind of the process token's information, or empty.
std::vector<BYTE> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  (void)::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> information(size);
  if (size == 0 || !::GetTokenInformation(token, kind, information.data(), size, &size)) return {};
  return information;
}

// Whether the running user owns the object of `handle` (opened with
// READ_CONTROL): its owner is the token's user, or the token's default owner
// of new objects, which is what an elevated process gives the files it makes
// (the Administrators group).
std::expected<bool, std::error_code> owned_by_user(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                        nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return std::unexpected(os_error(error));
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    const std::error_code ec = os_error();
    ::LocalFree(descriptor);
    return std::unexpected(ec);
  }
  const std::vector<BYTE> user = token_information(token, TokenUser);
  const std::vector<BYTE> default_owner = token_information(token, TokenOwner);
  ::CloseHandle(token);
  bool owned = false;
  if (owner != nullptr && !user.empty()) {
    owned = ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) != 0;
  }
  if (owner != nullptr && !owned && !default_owner.empty()) {
    owned =
        ::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner) != 0;
  }
  ::LocalFree(descriptor);
  if (user.empty()) return std::unexpected(os_error(ERROR_NO_TOKEN));
  return owned;
}

// Checks an open file of the folder: a regular file (a disk file, no
// directory, no reparse point) with one link, owned by the running user.
Result<BY_HANDLE_FILE_INFORMATION> check_file(HANDLE file, const fs::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    return std::unexpected(os_failure(path, "cannot check", os_error()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(refused(path, detail::IS_A_LINK));
  }
  if (::GetFileType(file) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(refused(path, detail::NOT_A_REGULAR_FILE));
  }
  if (info.nNumberOfLinks > 1) return std::unexpected(refused(path, detail::MORE_THAN_ONE_LINK));
  const auto owned = owned_by_user(file);
  if (!owned) return std::unexpected(os_failure(path, "cannot check", owned.error()));
  if (!*owned) return std::unexpected(refused(path, detail::ANOTHER_OWNER));
  return info;
}

struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info{};
};

// Why the file at `path`, which could not be opened for `error`, is refused,
// or nullptr: a directory or a link to one cannot be opened as a file.
const char* open_refusal(const fs::path& path, DWORD error) {
  if (error != ERROR_ACCESS_DENIED) return nullptr;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return detail::IS_A_LINK;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return detail::NOT_A_REGULAR_FILE;
  return nullptr;
}

// Opens the file `path` of the folder (a reparse point as itself, not what
// it points to) and checks it. nullopt: it is missing (OPEN_EXISTING), or,
// with `held`, another handle keeps it from being shared (`*held` is set).
Result<std::optional<OpenFile>> open_checked(const fs::path& path, DWORD access, DWORD share,
                                             DWORD disposition, bool* held = nullptr) {
  OwnedHandle file(::CreateFileW(path.c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES, share,
                                 nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && disposition == OPEN_EXISTING) return std::nullopt;
    if (error == ERROR_SHARING_VIOLATION && held != nullptr) {
      *held = true;
      return std::nullopt;
    }
    if (const char* reason = open_refusal(path, error))
      return std::unexpected(refused(path, reason));
    return std::unexpected(os_failure(path, "cannot open", os_error(error)));
  }
  const auto info = check_file(file.get(), path);
  if (!info) return std::unexpected(info.error());
  return OpenFile{file.release(), *info};
}

std::uint64_t file_size(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The attributes of `path`, creating it as a directory when missing.
std::expected<DWORD, Error> attributes_or_create(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return std::unexpected(os_failure(path, "cannot check", os_error(error)));
  }
  // Never through a reparse point at the last component: that exists.
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(os_failure(path, "cannot create", os_error()));
  }
  attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return std::unexpected(os_failure(path, "cannot check", os_error()));
  }
  return attributes;
}

// Checks the folder itself: a directory, no reparse point, the user's.
Status check_folder(const fs::path& path) {
  OwnedHandle folder(::CreateFileW(
      path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (folder.get() == INVALID_HANDLE_VALUE) {
    return std::unexpected(os_failure(path, "cannot check", os_error()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) {
    return std::unexpected(os_failure(path, "cannot check", os_error()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(refused(path, detail::IS_A_LINK));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(refused(path, detail::NOT_A_DIRECTORY));
  }
  const auto owned = owned_by_user(folder.get());
  if (!owned) return std::unexpected(os_failure(path, "cannot check", owned.error()));
  if (!*owned) return std::unexpected(refused(path, detail::ANOTHER_OWNER));
  return {};
}

std::error_code write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), CHUNK));
    if (!::WriteFile(file, bytes.data(), size, &written, nullptr)) return os_error();
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

namespace detail {

void close_native_handle(NativeHandle handle) noexcept { ::CloseHandle(from_native(handle)); }

void write_once(NativeHandle handle, std::string_view bytes) noexcept {
  DWORD written = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), CHUNK));
  (void)::WriteFile(from_native(handle), bytes.data(), size, &written, nullptr);
}

}  // namespace detail

Result<fs::path> state_folder_path(const StateEnvironment& env) {
  if (env.local_app_data && !env.local_app_data->empty()) {
    const auto base = detail::path_from_utf8(*env.local_app_data);
    if (base && base->is_absolute()) return *base / detail::STATE_FOLDER_NAME;
  }
  return std::unexpected(Error("no LOCALAPPDATA to keep the update state in"));
}

// The folder's parents are created when missing but not checked: in the
// profile they belong to the user, SYSTEM or the administrators, and folder
// redirection may make them reparse points.
Result<StateFolder> StateFolder::open(const fs::path& folder) {
  auto normal = detail::folder_path(folder);
  if (!normal) return std::unexpected(normal.error());
  fs::path path = std::move(*normal);
  fs::path prefix = path.root_path();
  for (const fs::path& component : path.parent_path().relative_path()) {
    prefix /= component;
    const auto attributes = attributes_or_create(prefix);
    if (!attributes) return std::unexpected(attributes.error());
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(refused(prefix, detail::NOT_A_DIRECTORY));
    }
  }
  const auto attributes = attributes_or_create(path);
  if (!attributes) return std::unexpected(attributes.error());
  if (Status checked = check_folder(path); !checked) return std::unexpected(checked.error());
  return StateFolder(std::move(path));
}

Result<std::optional<std::string>> StateFolder::read_file(std::string_view name,
                                                          std::size_t max_bytes) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  // Shared with everyone: a reader must not keep the file from being replaced.
  auto file = open_checked(*path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  const OwnedHandle handle((*file)->handle);
  const auto bytes = detail::read_bounded(
      file_size((*file)->info), max_bytes,
      [&handle](std::uint8_t* data,
                std::size_t size) -> std::expected<std::size_t, std::error_code> {
        DWORD n = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(size, CHUNK));
        if (!::ReadFile(handle.get(), data, want, &n, nullptr)) return std::unexpected(os_error());
        return std::size_t{n};
      });
  return detail::read_outcome(*path, max_bytes, bytes);
}

Status StateFolder::replace_file(std::string_view name, std::string_view contents) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  const fs::path temporary = detail::temporary_path(*path);
  // CREATE_NEW fails on any existing entry, a reparse point included.
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::unexpected(os_failure(*path, "cannot write", os_error()));
  }
  std::error_code ec = write_all(file, contents);
  if (!ec && !::FlushFileBuffers(file)) ec = os_error();
  if (!::CloseHandle(file) && !ec) ec = os_error();
  const char* what = "cannot write";
  if (!ec && !::MoveFileExW(temporary.c_str(), path->c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec = os_error();
    what = "cannot replace";
  }
  if (ec) {
    ::DeleteFileW(temporary.c_str());
    return std::unexpected(os_failure(*path, what, ec));
  }
  return {};
}

Result<std::optional<UpdateLock>> StateFolder::try_lock(std::string_view name) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  // No sharing: while this handle (or a child's copy of it) is open, every
  // other open of the file for its data fails with a sharing violation.
  bool held = false;
  auto file = open_checked(*path, GENERIC_READ, 0, OPEN_ALWAYS, &held);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  return std::optional<UpdateLock>(UpdateLock(to_native((*file)->handle)));
}

// The handle is compared with the lock file by volume and file index: the
// file at the path is opened for its attributes and security only, which
// needs no sharing and so works while the lock is held.
Result<UpdateLock> StateFolder::adopt_lock(std::string_view name, NativeHandle handle) const {
  const auto path = detail::entry_path(path_, name);
  if (!path) return std::unexpected(path.error());
  const std::string which = "handle " + std::to_string(handle);
  const HANDLE held = from_native(handle);
  if (handle == UpdateLock::INVALID || handle == 0) {
    return std::unexpected(refused(*path, which + " is not open"));
  }
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(held);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return std::unexpected(refused(*path, which + " is not open"));
  }
  if (type != FILE_TYPE_DISK) return std::unexpected(refused(*path, which + " is not a file"));
  const auto held_info = check_file(held, *path);
  if (!held_info) return std::unexpected(held_info.error());
  auto there = open_checked(*path, 0, SHARE_ALL, OPEN_EXISTING);
  if (!there) return std::unexpected(there.error());
  if (!*there) return std::unexpected(refused(*path, "does not exist"));
  ::CloseHandle((*there)->handle);
  if (!same_file(*held_info, (*there)->info)) {
    return std::unexpected(refused(*path, which + " is another file"));
  }
  // Held: no other open for reading is let in.
  HANDLE probe = ::CreateFileW(path->c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return std::unexpected(refused(*path, which + " does not hold the lock"));
  }
  if (::GetLastError() != ERROR_SHARING_VIOLATION) {
    return std::unexpected(os_failure(*path, "cannot lock", os_error()));
  }
  if (!::SetHandleInformation(held, HANDLE_FLAG_INHERIT, 0)) {
    return std::unexpected(os_failure(*path, "cannot lock", os_error()));
  }
  return UpdateLock(handle);
}

namespace detail {

// Appending only, shared with the other runs and agents that append, and
// with deletion so that a rotation can rename it while it is open.
Result<OpenedLog> open_log_file(const fs::path& path) {
  auto file = open_checked(path, FILE_APPEND_DATA | SYNCHRONIZE, SHARE_ALL, OPEN_ALWAYS);
  if (!file) return std::unexpected(file.error());
  return OpenedLog{LogFile(to_native((*file)->handle)), file_size((*file)->info)};
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? std::error_code()
                                                                            : os_error();
}

}  // namespace detail

}  // namespace self_update
