#include "self_update/build_version.hpp"

#include <algorithm>
#include <cstring>

namespace self_update {

// This build's marker. It is an array object of its own (not a string
// literal the linker may merge or share), and build_version() refers to it,
// so it is in every executable that uses the self-update, exactly once. It is
// not constexpr: debug information would then carry its value as a second
// copy of the bytes.
extern const char BUILD_VERSION_MARKER[];
[[gnu::used]] const char BUILD_VERSION_MARKER[] = "BRENQUIL_BUILD_VERSION=" BRENQUIL_VERSION;

namespace {

static_assert(CURRENT_VERSION.size() >= 1 && CURRENT_VERSION.size() <= BUILD_VERSION_MAX_BYTES);
static_assert(std::ranges::all_of(CURRENT_VERSION, [](char c) { return c > ' ' && c <= '~'; }),
              "a build version is printable ASCII without spaces");

bool is_version_byte(std::uint8_t byte) { return byte > 0x20 && byte < 0x7F; }

}  // namespace

std::string_view build_version() noexcept {
  return std::string_view(BUILD_VERSION_MARKER).substr(BUILD_VERSION_MARKER_PREFIX.size());
}

void BuildMarkerScanner::scan(std::span<const std::uint8_t> data) { run(data, false); }

void BuildMarkerScanner::finish(std::span<const std::uint8_t> data) { run(data, true); }

void BuildMarkerScanner::run(std::span<const std::uint8_t> data, bool at_end) {
  constexpr std::string_view PREFIX = BUILD_VERSION_MARKER_PREFIX;
  const std::uint8_t* base = data.data();
  const std::size_t end = data.size();
  while (next_ < end) {
    if (end - next_ < PREFIX.size()) {
      // Too short for a prefix: wait for more, or nothing more can start here.
      if (at_end) next_ = end;
      return;
    }
    // The first byte of the prefix through memchr, the rest compared.
    const auto* hit = static_cast<const std::uint8_t*>(
        std::memchr(base + next_, PREFIX.front(), end - next_ - PREFIX.size() + 1));
    if (hit == nullptr) {
      next_ = end - PREFIX.size() + 1;
      continue;
    }
    const auto start = static_cast<std::size_t>(hit - base);
    if (std::memcmp(hit, PREFIX.data(), PREFIX.size()) != 0) {
      next_ = start + 1;
      continue;
    }
    // The version bytes, up to one more than the longest version allows.
    const std::size_t first = start + PREFIX.size();
    const std::size_t limit = std::min(end, first + BUILD_VERSION_MAX_BYTES + 1);
    std::size_t stop = first;
    while (stop < limit && is_version_byte(base[stop])) ++stop;
    if (stop == end && !at_end) {
      next_ = start;  // undecided until more bytes arrive
      return;
    }
    if (stop < end && base[stop] == 0 && stop > first && stop - first <= BUILD_VERSION_MAX_BYTES) {
      if (count_ == 0) version_.assign(reinterpret_cast<const char*>(base + first), stop - first);
      ++count_;
    }
    next_ = start + 1;
  }
}

}  // namespace self_update
