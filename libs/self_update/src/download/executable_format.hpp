#pragma once

// What an executable's header says about where it runs, so that a downloaded
// build is installed only on the platform it was made for. The release signs
// every platform's build with one key, and the signature covers only the
// digest: a build for another platform verifies like this platform's own, and
// only its header tells them apart.
//
// The reader knows the two formats the program ships in, ELF and PE, and
// reads nothing but their fixed headers; it works the same on every host, so
// each platform's rules can be tested anywhere.

#include <cstdint>
#include <span>
#include <string>

namespace self_update {

enum class ExecutableFormat : std::uint8_t {
  none,  // not an executable of a format known here
  elf,   // ELF
  pe,    // PE (a Windows image)
};

// The header's verdict on a file.
struct ExecutableKind {
  ExecutableFormat format = ExecutableFormat::none;
  // The machine code in the header: ELF e_machine or the COFF Machine field
  // (0 when `format` is none).
  std::uint16_t machine = 0;
  // Empty for an ordinary program of its format and machine: for ELF a 64-bit,
  // little-endian executable (ET_EXEC) or position-independent executable
  // (ET_DYN), for PE a PE32+ image of the console subsystem. Otherwise what
  // differs, in this order and joined by ", ":
  //   ELF  "32-bit", "big-endian", then one of "no file type", "relocatable
  //        object", "core dump", "file type 0x<4 hex digits>"
  //   PE   "32-bit", then one of "GUI subsystem", "native subsystem", "EFI
  //        application", "subsystem <n>"
  // When `format` is none, why the bytes are no executable, one of:
  //   "no ELF or PE header"
  //   "truncated ELF header", "invalid ELF class", "invalid ELF byte order"
  //   "truncated DOS header", "PE header out of bounds", "DOS header without PE signature",
  //   "truncated PE header", "invalid PE optional header magic"
  std::string detail;

  friend bool operator==(const ExecutableKind&, const ExecutableKind&) = default;
};

// Machine codes of the platforms the program is built for, in each format's
// own numbering.
inline constexpr std::uint16_t ELF_MACHINE_X86_64 = 62;
inline constexpr std::uint16_t ELF_MACHINE_AARCH64 = 183;
inline constexpr std::uint16_t PE_MACHINE_AMD64 = 0x8664;
inline constexpr std::uint16_t PE_MACHINE_ARM64 = 0xAA64;

// Reads the header at the start of `bytes` (any length, any content). An ELF
// file must hold its whole file header (64 bytes, 52 for 32-bit ELF); a PE
// file its DOS header, the PE signature where e_lfanew points, the COFF
// header and the optional header up to its subsystem field, which
// SizeOfOptionalHeader must cover too. Throws only std::bad_alloc.
ExecutableKind read_executable_kind(std::span<const std::uint8_t> bytes);

// One readable phrase for messages: "x86-64 ELF", "aarch64 ELF", "x86-64 PE",
// "i386 PE (32-bit, GUI subsystem)", "machine 0x1234 ELF", or
// "not an executable (truncated ELF header)". The machine is named for the
// common ones (i386, x86-64, aarch64, ARM, RISC-V, PowerPC, PowerPC64, s390,
// MIPS, IA-64, LoongArch) and otherwise given as "machine 0x<4 hex digits>".
std::string describe(const ExecutableKind& kind);

// The kind of this program's own executable: the format and machine it was
// compiled for, with an empty `detail`. A build installed here must be
// exactly this kind.
ExecutableKind native_executable_kind();

}  // namespace self_update
