/*
 * Backs the download buffer with VirtualAlloc: one call reserves address space, later calls commit
 * page ranges inside it.
 */
#include <windows.h>

#include "download/download_buffer_memory.hpp"

namespace self_update::reserved_memory {

void* reserve(std::size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool commit(void* at, std::size_t bytes) noexcept {
  return ::VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// MEM_RELEASE demands a size of zero and frees the whole reservation.
void release(void* reservation, std::size_t /*bytes*/) noexcept {
  ::VirtualFree(reservation, 0, MEM_RELEASE);
}

}  // namespace self_update::reserved_memory
