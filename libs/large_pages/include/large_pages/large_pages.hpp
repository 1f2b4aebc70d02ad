#pragma once

// Memory for large working sets, backed by large pages where the system
// offers them without privileges. A buffer of hundreds of megabytes that is
// filled once otherwise pays one page fault per 4 KiB on first touch, and
// random reads into it miss the address-translation cache; large pages cut
// both by a factor of several hundred. Everything here is a hint: where large
// pages are unavailable the memory is ordinary memory.

#include <cstddef>
#include <memory>
#include <new>

namespace large_pages {

// Allocations of at least this many bytes get memory of their own, aligned to
// a large page; smaller ones come from the ordinary allocator.
inline constexpr std::size_t LARGE_ALLOCATION_BYTES = std::size_t{2} << 20;

// Platform seam (large_pages_<platform>.cpp).
//
// Hints that the untouched memory [data, data + size), which lies in one
// mapping of the allocator, will be filled with a large amount of data, so the
// system may back it with large pages. Never fails.
void advise(void* data, std::size_t size) noexcept;
// `bytes` (at least LARGE_ALLOCATION_BYTES) of memory aligned to at least
// alignof(std::max_align_t), advised as above. Throws std::bad_alloc.
[[nodiscard]] void* allocate(std::size_t bytes);
// Releases memory from allocate; `bytes` is the size it was given.
void deallocate(void* data, std::size_t bytes) noexcept;

// A standard allocator that takes large allocations from `allocate` and the
// others from std::allocator. Stateless: all instances are equal, so
// containers move and swap their storage freely.
template <typename T>
class Allocator {
 public:
  using value_type = T;

  Allocator() noexcept = default;
  template <typename U>
  explicit(false) Allocator(const Allocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) {
    if (count > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>{})) {
      throw std::bad_array_new_length();
    }
    if (is_large(count)) {
      static_assert(alignof(T) <= alignof(std::max_align_t));
      return static_cast<T*>(large_pages::allocate(count * sizeof(T)));
    }
    return std::allocator<T>{}.allocate(count);
  }

  void deallocate(T* data, std::size_t count) noexcept {
    if (is_large(count)) {
      large_pages::deallocate(data, count * sizeof(T));
    } else {
      std::allocator<T>{}.deallocate(data, count);
    }
  }

  template <typename U>
  friend bool operator==(const Allocator& /*a*/, const Allocator<U>& /*b*/) noexcept {
    return true;
  }

 private:
  static bool is_large(std::size_t count) noexcept {
    return count >= LARGE_ALLOCATION_BYTES / sizeof(T);
  }
};

}  // namespace large_pages
