/*
 * Asks the kernel to back a large buffer with huge pages, limited to the whole pages inside the
 * given range.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "download_buffer.hpp"

namespace self_update::detail {

void advise_large_buffer(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down: with 4096-byte pages, 5000 to 20000 becomes 8192 to
  // 16384.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (last <= first) return;
  // The range lies inside one private anonymous mapping of the allocator.
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace self_update::detail
