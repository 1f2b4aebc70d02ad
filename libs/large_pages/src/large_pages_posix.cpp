#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "large_pages/large_pages.hpp"

namespace large_pages {
namespace {

// The address sanitizer checks only memory that comes from the allocator it
// intercepts, so its builds keep every buffer there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool OWN_MAPPINGS = false;
#else
constexpr bool OWN_MAPPINGS = true;
#endif

// The large page size of x86-64 and of most 64-bit ARM systems; aligning to it
// lets the whole buffer be backed by large pages.
constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit) noexcept {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

void advise(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

void* allocate(std::size_t bytes) {
  if (!OWN_MAPPINGS) {
    return ::operator new(bytes);
  }
  if (bytes > SIZE_MAX - 2 * LARGE_PAGE) {
    throw std::bad_alloc();
  }
  // Map one large page more than needed and trim both ends, so that the
  // buffer starts on a large-page boundary.
  const std::size_t length = round_up(bytes, LARGE_PAGE);
  const std::size_t mapped = length + LARGE_PAGE;
  void* mapping =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    throw std::bad_alloc();
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = round_up(start, LARGE_PAGE);
  if (aligned > start) {
    ::munmap(mapping, aligned - start);
  }
  const std::uintptr_t tail = aligned + length;
  const std::uintptr_t end = start + mapped;
  if (end > tail) {
    ::munmap(reinterpret_cast<void*>(tail), end - tail);
  }
  void* data = reinterpret_cast<void*>(aligned);
  advise(data, length);
  return data;
}

void deallocate(void* data, std::size_t bytes) noexcept {
  if (!OWN_MAPPINGS) {
    ::operator delete(data);
    return;
  }
  ::munmap(data, round_up(bytes, LARGE_PAGE));
}

}  // namespace large_pages
