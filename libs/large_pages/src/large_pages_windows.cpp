#include <new>

#include "large_pages/large_pages.hpp"

namespace large_pages {

// Large pages need a privilege that a normal user lacks: ordinary memory.

void advise(void* /*data*/, std::size_t /*size*/) noexcept {}

void* allocate(std::size_t bytes) { return ::operator new(bytes); }

void deallocate(void* data, std::size_t /*bytes*/) noexcept { ::operator delete(data); }

}  // namespace large_pages
