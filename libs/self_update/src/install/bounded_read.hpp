#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <system_error>
#include <vector>

namespace self_update::detail {

// Reads a file to its end through `read_some(data, size)`, which returns the
// bytes read (0 at the end) or the system's error. `reported_size` is the
// size the system gave when the file was opened; the file may since have
// grown or shrunk. More than `max_bytes` fails with
// std::errc::file_too_large, without reading far past the cap.
template <class ReadSome>
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_bounded(
    std::uint64_t reported_size, std::uint64_t max_bytes, ReadSome&& read_some) {
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  if (reported_size > max_bytes) return std::unexpected(too_large);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reported_size) +
                                  1);  // one more shows growth
  std::size_t held = 0;
  for (;;) {
    if (held == bytes.size()) {
      if (held > max_bytes) return std::unexpected(too_large);
      bytes.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes + 1, held + held / 2 + 4096)));
    }
    const std::expected<std::size_t, std::error_code> n =
        read_some(bytes.data() + held, bytes.size() - held);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    held += *n;
  }
  if (held > max_bytes) return std::unexpected(too_large);
  bytes.resize(held);
  return bytes;
}

}  // namespace self_update::detail
