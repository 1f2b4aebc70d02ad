#include <unistd.h>

#include "self_update/file_system.hpp"

namespace self_update {

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  // The link names the file the process was started from; it is kept as the
  // kernel reports it, not resolved further.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace self_update
