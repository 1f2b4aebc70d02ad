#pragma once

// The smallest headers that the executable-format check reads as a program of
// a given platform, for tests and benchmarks whose downloads must be
// accepted (download_and_verify refuses a build for another platform).
//
//   native_build("0.2.0", "code")   // this platform's header, the marker, "code"
//   elf_header({.machine = ELF_MACHINE_AARCH64})
//   pe_header({.subsystem = 2})     // a GUI program

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/executable_format.hpp"
#include "self_update/build_version.hpp"

namespace self_update::test_support {

struct ElfFields {
  std::uint8_t elf_class = 2;   // 1: 32-bit, 2: 64-bit
  std::uint8_t byte_order = 1;  // 1: little-endian, 2: big-endian
  std::uint16_t type = 3;       // ET_DYN, as a position-independent executable
  std::uint16_t machine = ELF_MACHINE_X86_64;
};

struct PeFields {
  std::uint16_t machine = PE_MACHINE_AMD64;
  std::uint16_t magic = 0x20B;                // PE32+
  std::uint16_t subsystem = 3;                // console
  std::uint32_t pe_offset = 0x80;             // e_lfanew
  std::uint16_t optional_header_size = 0xF0;  // PE32+ with 16 data directories
};

namespace executable_header_detail {

inline void put_u16(std::string& bytes, std::size_t at, std::uint16_t value, bool little_endian) {
  bytes[at + (little_endian ? 0 : 1)] = static_cast<char>(value & 0xFF);
  bytes[at + (little_endian ? 1 : 0)] = static_cast<char>(value >> 8);
}

inline void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace executable_header_detail

// An ELF file header (64 bytes, 52 for 32-bit) with `fields` and e_version 1;
// every other field is zero.
inline std::string elf_header(const ElfFields& fields = {}) {
  using executable_header_detail::put_u16;
  const bool little_endian = fields.byte_order != 2;
  std::string bytes(fields.elf_class == 1 ? 52 : 64, '\0');
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  bytes[4] = static_cast<char>(fields.elf_class);
  bytes[5] = static_cast<char>(fields.byte_order);
  bytes[6] = 1;  // EI_VERSION
  put_u16(bytes, 16, fields.type, little_endian);
  put_u16(bytes, 18, fields.machine, little_endian);
  put_u16(bytes, 20, 1, little_endian);  // e_version
  return bytes;
}

// A DOS header pointing at `pe_offset`, the PE signature, a COFF header and
// an optional header of `optional_header_size` bytes with `fields`; every
// other field is zero. Ends with the optional header.
inline std::string pe_header(const PeFields& fields = {}) {
  using executable_header_detail::put_u16;
  using executable_header_detail::put_u32;
  std::string bytes(std::size_t{fields.pe_offset} + 24 + fields.optional_header_size, '\0');
  bytes.replace(0, 2, "MZ");
  put_u32(bytes, 0x3C, fields.pe_offset);
  const std::size_t pe = fields.pe_offset;
  bytes.replace(pe, 4, std::string_view("PE\0\0", 4));
  put_u16(bytes, pe + 4, fields.machine, true);
  put_u16(bytes, pe + 20, fields.optional_header_size, true);
  put_u16(bytes, pe + 22, 0x0022, true);  // executable image, large-address aware
  if (fields.optional_header_size >= 2) put_u16(bytes, pe + 24, fields.magic, true);
  if (fields.optional_header_size >= 70) put_u16(bytes, pe + 24 + 68, fields.subsystem, true);
  return bytes;
}

// The header of a program of the platform these tests run on.
inline std::string native_header() {
  const ExecutableKind native = native_executable_kind();
  return native.format == ExecutableFormat::pe ? pe_header({.machine = native.machine})
                                               : elf_header({.machine = native.machine});
}

// A build of `version` for the platform these tests run on: the header, the
// build-version marker, then `tail`.
inline std::string native_build(std::string_view version, std::string_view tail = {}) {
  std::string bytes = native_header();
  bytes += BUILD_VERSION_MARKER_PREFIX;
  bytes += version;
  bytes += '\0';
  bytes += tail;
  return bytes;
}

}  // namespace self_update::test_support
