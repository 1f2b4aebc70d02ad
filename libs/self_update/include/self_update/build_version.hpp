#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#ifndef BRENQUIL_VERSION
#error "BRENQUIL_VERSION (the build's version text) must be defined by the build"
#endif

namespace self_update {

// The running version as the self-update knows it: the build's version.
inline constexpr std::string_view CURRENT_VERSION = BRENQUIL_VERSION;

// Every build carries its version in its executable as a marker: the bytes
// BUILD_VERSION_MARKER_PREFIX, then the version text (1 to
// BUILD_VERSION_MAX_BYTES bytes of printable ASCII other than space), then a
// NUL byte. The bytes read the same in any executable format. A downloaded
// build must carry exactly one marker, so that an announcement cannot pass an
// older signed build off as a newer one.
inline constexpr std::string_view BUILD_VERSION_MARKER_PREFIX = "BRENQUIL_BUILD_VERSION=";
inline constexpr std::size_t BUILD_VERSION_MAX_BYTES = 64;

// The version in this executable's own marker (equal to CURRENT_VERSION).
// Using it keeps the marker in the executable.
std::string_view build_version() noexcept;

// Finds the markers in a buffer that fills front to back, as a download does,
// without going over a byte twice. Every position where a marker starts
// counts, so a buffer carrying two markers is told from one carrying one.
//
//   BuildMarkerScanner scanner;
//   scanner.scan(received);    // after each piece: all bytes received so far
//   scanner.finish(received);  // at the end of the body
//   if (scanner.count() == 1) use(scanner.version());
class BuildMarkerScanner {
 public:
  // `data` is the whole buffer so far; the bytes given to earlier calls must
  // still be its first bytes, unchanged. A marker not yet complete at the end
  // of `data` is decided by a later call.
  void scan(std::span<const std::uint8_t> data);
  // The last call, with the whole buffer: a marker cut off by its end does
  // not count.
  void finish(std::span<const std::uint8_t> data);

  // Markers found so far.
  std::size_t count() const noexcept { return count_; }
  // The version text of the first marker found; empty while there is none.
  const std::string& version() const noexcept { return version_; }

 private:
  void run(std::span<const std::uint8_t> data, bool at_end);

  std::size_t next_ = 0;  // the first position not yet decided
  std::size_t count_ = 0;
  std::string version_;
};

}  // namespace self_update
