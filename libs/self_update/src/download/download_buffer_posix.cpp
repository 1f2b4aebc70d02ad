#include <sys/mman.h>

#include "download/download_buffer_memory.hpp"

// A mapping without access is address space only; the kernel charges it to
// the commit limit when it becomes writable, range by range.
namespace self_update::reserved_memory {

void* reserve(std::size_t bytes) noexcept {
  void* mapping = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapping == MAP_FAILED ? nullptr : mapping;
}

bool commit(void* at, std::size_t bytes) noexcept {
  return ::mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

void release(void* reservation, std::size_t bytes) noexcept { ::munmap(reservation, bytes); }

}  // namespace self_update::reserved_memory
