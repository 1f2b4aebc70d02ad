#pragma once

#include <cstddef>

namespace self_update::detail {

// Platform seam (download_buffer_<platform>.cpp): hints that the untouched,
// freshly reserved memory [data, data + size) will be filled front to back
// with a large download, so the system may back it with large pages and
// take fewer page faults. Purely advisory; never fails.
void advise_large_buffer(void* data, std::size_t size) noexcept;

}  // namespace self_update::detail
