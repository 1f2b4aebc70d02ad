/*
 * Converts bytes to hexadecimal text and back; decoding validates the whole text before it builds
 * any output.
 */
#include "digest/hex.hpp"

#include <fmt/format.h>

namespace digest {
namespace {

constexpr char DIGITS[] = "0123456789abcdef";

// Returns -1 for a non-digit, which no real value (0 to 15) can equal.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> from_hex(std::string_view text) {
  // Checking characters before the length means "abg" reports 'g' at position 2, not an odd count.
  // It also keeps -1 out of the shifts below.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (nibble(text[i]) < 0) {
      // Unsigned, so bytes from 0x80 up print as two hex digits.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c < 0x7f) {
        return std::unexpected(fmt::format("Invalid character '{}' at position {}", text[i], i));
      }
      return std::unexpected(fmt::format("Invalid byte 0x{:02x} at position {}", c, i));
    }
  }
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // For example, "a7" gives 10 * 16 + 7 = 167.
    out[i] = static_cast<std::uint8_t>((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1]));
  }
  return out;
}

}  // namespace digest
