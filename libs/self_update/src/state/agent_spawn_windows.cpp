#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/agent_spawn.hpp"
#include "state/command_line_windows.hpp"
#include "unicode/to_utf16.hpp"

namespace self_update {
namespace {

constexpr const char* SPAWN_FAILED = "Failed to start the background update agent";

Error spawn_error(DWORD code) {
  return Error(SPAWN_FAILED, std::error_code(static_cast<int>(code), std::system_category()));
}

// Strict UTF-8 to UTF-16; nullopt for ill-formed text or a NUL character,
// which would end the command line early.
std::optional<std::wstring> to_utf16(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return unicode::to_utf16_strict<wchar_t>(text);
}

// The program name is parsed without escapes, up to the next quote; a Windows
// path holds no quote.
std::optional<std::wstring> command_line(const AgentLaunch& launch) {
  std::wstring line = L"\"" + launch.executable.native() + L"\"";
  for (const std::string& argument : launch.arguments) {
    const std::optional<std::wstring> wide = to_utf16(argument);
    if (!wide) return std::nullopt;
    line += L' ';
    append_command_line_argument(line, *wide);
  }
  return line;
}

// Marks a handle inheritable for the object's life, then restores its flag.
class InheritableWhileAlive {
 public:
  explicit InheritableWhileAlive(HANDLE handle) : handle_(handle) {
    DWORD flags = 0;
    if (!::GetHandleInformation(handle, &flags)) {
      error_ = ::GetLastError();
      return;
    }
    if ((flags & HANDLE_FLAG_INHERIT) != 0) return;
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      error_ = ::GetLastError();
      return;
    }
    restore_ = true;
  }
  ~InheritableWhileAlive() {
    if (restore_) ::SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, 0);
  }
  InheritableWhileAlive(const InheritableWhileAlive&) = delete;
  InheritableWhileAlive& operator=(const InheritableWhileAlive&) = delete;

  DWORD error() const { return error_; }

 private:
  HANDLE handle_;
  bool restore_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// A thread attribute list holding one attribute: the handles the child
// inherits. `handles` must outlive the list.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::byte[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = ::GetLastError();
      return;
    }
    list_ = list;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = ::GetLastError();
    }
  }
  ~HandleListAttribute() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;

  DWORD error() const { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<std::byte[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

Result<std::uint64_t> spawn_agent(const AgentLaunch& launch) {
  // INVALID is also the value of the pseudo handle of the current process.
  if (launch.log == UpdateLock::INVALID || launch.lock == UpdateLock::INVALID || launch.log == 0 ||
      launch.lock == 0) {
    return std::unexpected(spawn_error(ERROR_INVALID_HANDLE));
  }
  const std::optional<std::wstring> line = command_line(launch);
  if (!line) return std::unexpected(spawn_error(ERROR_NO_UNICODE_TRANSLATION));

  const auto log = reinterpret_cast<HANDLE>(launch.log);
  const auto lock = reinterpret_cast<HANDLE>(launch.lock);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE opened = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return std::unexpected(spawn_error(error));
  }
  const OwnedHandle null_device(opened);

  const InheritableWhileAlive log_inherited(log);
  if (log_inherited.error() != ERROR_SUCCESS) {
    return std::unexpected(spawn_error(log_inherited.error()));
  }
  const InheritableWhileAlive lock_inherited(lock);
  if (lock_inherited.error() != ERROR_SUCCESS) {
    return std::unexpected(spawn_error(lock_inherited.error()));
  }

  // A handle may appear in the list once only.
  std::vector<HANDLE> handles = {null_device.get(), log};
  if (lock != log) handles.push_back(lock);
  const HandleListAttribute attribute(handles);
  if (attribute.error() != ERROR_SUCCESS) return std::unexpected(spawn_error(attribute.error()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = log;
  startup.StartupInfo.hStdError = log;
  startup.lpAttributeList = attribute.get();

  // A null environment block: the agent gets the caller's environment.
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT |
                CREATE_BREAKAWAY_FROM_JOB;
  PROCESS_INFORMATION process{};
  const auto create = [&] {
    std::wstring writable = *line;  // CreateProcessW may write to it
    return ::CreateProcessW(
        launch.executable.c_str(), writable.data(), nullptr, nullptr, TRUE, flags, nullptr,
        launch.working_directory.empty() ? nullptr : launch.working_directory.c_str(),
        &startup.StartupInfo, &process);
  };
  BOOL created = create();
  if (!created && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // The caller's job allows no breakaway: the agent stays in it.
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    created = create();
  }
  if (!created) {
    const DWORD error = ::GetLastError();
    return std::unexpected(spawn_error(error));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<std::uint64_t>(process.dwProcessId);
}

}  // namespace self_update
