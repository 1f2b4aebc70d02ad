#include <windows.h>

#include <cstdint>
#include <new>

#include "large_pages/large_pages.hpp"

// Large pages on Windows need the "lock pages in memory" privilege, which a
// normal user lacks. When the process holds it, it is enabled once and large
// allocations ask for large pages; otherwise, or when the system has none to
// give, they get ordinary pages, silently.
namespace large_pages {
namespace {

bool enable_lock_memory_privilege() noexcept {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = false;
  if (::LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &privileges.Privileges[0].Luid) &&
      ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
    // Succeeds without enabling anything when the privilege is not held.
    enabled = ::GetLastError() == ERROR_SUCCESS;
  }
  ::CloseHandle(token);
  return enabled;
}

// The large page size when large pages can be used, else 0. Decided once.
std::size_t usable_large_page() noexcept {
  static const std::size_t size = [] {
    const SIZE_T minimum = ::GetLargePageMinimum();
    return minimum != 0 && enable_lock_memory_privilege() ? static_cast<std::size_t>(minimum)
                                                          : std::size_t{0};
  }();
  return size;
}

}  // namespace

void advise(void* /*data*/, std::size_t /*size*/) noexcept {}

void* allocate(std::size_t bytes) {
  if (const std::size_t page = usable_large_page(); page != 0 && bytes <= SIZE_MAX - page) {
    const std::size_t length = (bytes + page - 1) / page * page;
    if (void* data = ::VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES,
                                    PAGE_READWRITE)) {
      return data;
    }
  }
  void* data = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (data == nullptr) throw std::bad_alloc();
  return data;
}

void deallocate(void* data, std::size_t /*bytes*/) noexcept {
  if (data != nullptr) ::VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace large_pages
