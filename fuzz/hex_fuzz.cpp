// digest::from_hex and to_hex: valid input decodes to half as many bytes and
// re-encodes to its own lower-case form; to_hex of any bytes decodes back to
// them; invalid input is refused. verify_ed25519 on arbitrary key and
// signature texts (the input split at its first two NUL bytes into key,
// signature and message) returns without crashing and never accepts a key or
// signature text of the wrong length.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/ed25519.hpp"
#include "digest/hex.hpp"

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto decoded = digest::from_hex(input);
  const bool valid = input.size() % 2 == 0 && std::all_of(input.begin(), input.end(), is_hex_digit);
  if (decoded.has_value() != valid) __builtin_trap();
  if (decoded) {
    if (decoded->size() * 2 != input.size()) __builtin_trap();
    std::string expected(input);
    std::transform(expected.begin(), expected.end(), expected.begin(), lower);
    if (digest::to_hex(*decoded) != expected) __builtin_trap();
  } else if (decoded.error().empty()) {
    __builtin_trap();
  }

  const std::string encoded = digest::to_hex(std::span(data, size));
  const auto back = digest::from_hex(encoded);
  if (!back || !std::equal(back->begin(), back->end(), data, data + size)) __builtin_trap();

  const std::size_t first = input.find('\0');
  const std::string_view key = input.substr(0, first);
  std::string_view rest =
      first == std::string_view::npos ? std::string_view{} : input.substr(first + 1);
  const std::size_t second = rest.find('\0');
  const std::string_view signature = rest.substr(0, second);
  const std::string_view message =
      second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);
  const auto verified = self_update::verify_ed25519(
      key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
      signature);
  if (verified && (key.size() != 64 || signature.size() != 128)) __builtin_trap();
  if (!verified && verified.error().message().empty()) __builtin_trap();
  return 0;
}
