#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace digest {

// Lower-case hexadecimal text of `bytes`, two digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Strict hexadecimal decoding: an even number of digits 0-9, a-f, A-F and
// nothing else (no blanks, no prefix). On failure the error is the reason,
// for example "Odd number of digits" or "Invalid character 'g' at position 4".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> from_hex(std::string_view text);

}  // namespace digest
