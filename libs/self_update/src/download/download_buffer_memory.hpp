#pragma once

// Platform seam of DownloadBuffer (download_buffer_<platform>.cpp): address
// space reserved at once and memory committed into it piece by piece.

#include <cstddef>

namespace self_update::reserved_memory {

// Reserves `bytes` (a multiple of the page size) of address space, none of it
// accessible and no memory committed; null when the system refuses.
void* reserve(std::size_t bytes) noexcept;

// Commits memory for [at, at + bytes) inside a reservation, page-aligned, and
// makes it readable and writable, zero-filled; false when the system refuses,
// leaving the range as it was.
bool commit(void* at, std::size_t bytes) noexcept;

// Releases a whole reservation from reserve(), committed parts included.
void release(void* reservation, std::size_t bytes) noexcept;

}  // namespace self_update::reserved_memory
