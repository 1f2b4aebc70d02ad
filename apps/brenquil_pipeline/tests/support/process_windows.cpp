/*
 * Runs a child process for the tests with its output and error on pipes, NUL as its input and an
 * explicit environment. run_process prepares the handles, the command line and the environment
 * block, starts the child, and closes its own copies of the child's handles. It then drains both
 * pipes before it waits for the exit, because a child blocked on a full pipe would never end.
 */
#include <windows.h>

#include <array>
#include <stdexcept>
#include <thread>

#include "state/command_line_windows.hpp"
#include "support/process.hpp"

namespace brenquil::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

std::wstring widen(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The first call only measures and the second fills the string. With flags 0, invalid UTF-8 is
  // replaced rather than refused.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

// Variables a Windows process needs to start and to use the network stack.
constexpr const char* INHERITED[] = {"SystemRoot", "windir", "SystemDrive", "TEMP", "TMP"};

// Builds the block CreateProcessW reads: each entry ends in a NUL and one more NUL ends the block,
// so A=1 and B=2 become "A=1", NUL, "B=2", NUL, NUL.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring> vars;
  for (const char* name : INHERITED) {
    std::array<wchar_t, 32768> value{};
    const std::wstring wide_name = widen(name);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    // n is 0 for an unset or empty variable and exceeds the buffer size for a value that does not
    // fit; both are left out.
    if (n > 0 && n < value.size()) vars[wide_name] = std::wstring(value.data(), n);
  }
  // Comes after the inherited variables so that a test's own TEMP replaces the system's.
  for (const auto& [k, v] : env) vars[widen(k)] = widen(v);
  std::wstring block;
  for (const auto& [k, v] : vars) block += k + L"=" + v + L'\0';
  block += L'\0';
  return block;
}

void drain(HANDLE pipe, std::string& sink) {
  std::array<char, 65536> buf{};
  DWORD n = 0;
  // Once every write end is closed and the pipe is empty, ReadFile fails, which ends the loop.
  while (::ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) && n > 0) {
    sink.append(buf.data(), n);
  }
}

}  // namespace

bool stdout_target_available(StdoutTarget target) { return target != StdoutTarget::DevFull; }

std::optional<std::string> failed_write_text(StdoutTarget) { return std::nullopt; }

ProcessResult run_process(const std::string& exe, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, StdoutTarget target) {
  check(stdout_target_available(target), "stdout target not available on this platform");
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  check(::CreatePipe(&out_read, &out_write, &inheritable, 0) != 0, "CreatePipe");
  check(::CreatePipe(&err_read, &err_write, &inheritable, 0) != 0, "CreatePipe");
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
  // With no reader left, the child's writes to this pipe fail. The null handle tells the later
  // steps to neither read nor close it.
  if (target == StdoutTarget::ClosedPipe) {
    ::CloseHandle(out_read);
    out_read = nullptr;
  }

  std::wstring command_line;
  self_update::append_command_line_argument(command_line, widen(exe));
  for (const auto& a : args) {
    command_line += L' ';
    self_update::append_command_line_argument(command_line, widen(a));
  }
  std::wstring block = environment_block(env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  // CreateProcessW may modify the command line, so it gets the string's own writable buffer. The
  // write ends are closed straight afterwards, since a copy left open here would keep the drains
  // waiting forever.
  const BOOL started = ::CreateProcessW(widen(exe).c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                        block.data(), nullptr, &startup, &info);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
  check(started != 0, "CreateProcessW");

  ProcessResult result;
  // Standard error needs its own thread: if the child filled that pipe while only standard output
  // was being read, both processes would wait on each other.
  std::thread err_reader([&] { drain(err_read, result.err); });
  if (out_read != nullptr) drain(out_read, result.out);
  // The thread writes into result.err, so it must end before the result is returned and the handle
  // closed.
  err_reader.join();
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  // An exit code above INT_MAX turns negative: 0xC0000005, an access violation, becomes
  // -1073741819.
  result.status = static_cast<int>(code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  if (out_read != nullptr) ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  return result;
}

}  // namespace brenquil::testing
