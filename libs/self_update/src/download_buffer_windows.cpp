#include "download_buffer.hpp"

namespace self_update::detail {

// Large pages need a privilege that a normal user lacks; nothing to advise.
void advise_large_buffer(void* /*data*/, std::size_t /*size*/) noexcept {}

}  // namespace self_update::detail
