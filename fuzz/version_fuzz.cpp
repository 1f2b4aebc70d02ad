// is_newer_version against a plain model of the version rules written from
// the header's contract. The input is split in two at its first NUL byte
// (no NUL: the second text is empty). Properties: the result equals the
// model's, in both directions; never both a<b and b<a; never a<a.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "announcement/version.hpp"

namespace {

// The UTF-8 forms of the 25 White_Space code points.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\x09",         "\x0a",         "\x0b",         "\x0c",         "\x0d",         " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80"};

// Each of those sequences is a complete character wherever it stands, so
// matching bytes at either end is the same as decoding there.
std::string_view model_trim(std::string_view text) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto ws : WHITE_SPACE) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        changed = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        changed = true;
      }
    }
  }
  return text;
}

std::vector<std::uint64_t> model_numbers(std::string_view text) {
  text = model_trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    bool keep = !piece.empty();
    std::uint64_t value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') {
        keep = false;
        break;
      }
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) {
        keep = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (keep) numbers.push_back(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

bool model_is_newer(std::string_view current, std::string_view available) {
  const auto c = model_numbers(current);
  const auto a = model_numbers(available);
  for (std::size_t i = 0; i < std::max(c.size(), a.size()); ++i) {
    const std::uint64_t x = i < c.size() ? c[i] : 0;
    const std::uint64_t y = i < a.size() ? a[i] : 0;
    if (x != y) return y > x;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view a = input.substr(0, nul);
  const std::string_view b =
      nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);

  const bool ab = self_update::is_newer_version(a, b);
  const bool ba = self_update::is_newer_version(b, a);
  if (ab && ba) __builtin_trap();
  if (self_update::is_newer_version(a, a)) __builtin_trap();
  if (ab != model_is_newer(a, b) || ba != model_is_newer(b, a)) __builtin_trap();
  return 0;
}
