/*
 * Recognises an ELF or PE image by its leading bytes and reduces its header to a format, a machine
 * code and a text of what is unusual, or to the reason it was rejected. read_executable_kind picks
 * read_elf or read_pe by the magic. Both check lengths before they read a field, because the read
 * helpers index without checking. describe works only from the finished ExecutableKind and looks
 * the machine code up in the table of its format.
 */
#include "download/executable_format.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "messages.hpp"

namespace self_update {
namespace {

// ELF file header (the System V ABI): e_ident, then e_type and e_machine at
// the same offsets in both classes.
constexpr std::size_t ELF_CLASS = 4;
constexpr std::size_t ELF_DATA = 5;
constexpr std::size_t ELF_TYPE = 16;
constexpr std::size_t ELF_MACHINE = 18;
constexpr std::size_t ELF32_HEADER_BYTES = 52;
constexpr std::size_t ELF64_HEADER_BYTES = 64;
constexpr std::uint8_t ELFCLASS32 = 1;
constexpr std::uint8_t ELFCLASS64 = 2;
constexpr std::uint8_t ELFDATA2LSB = 1;
constexpr std::uint8_t ELFDATA2MSB = 2;
constexpr std::uint16_t ET_NONE = 0;
constexpr std::uint16_t ET_REL = 1;
constexpr std::uint16_t ET_EXEC = 2;
constexpr std::uint16_t ET_DYN = 3;
constexpr std::uint16_t ET_CORE = 4;

// PE image: a DOS header whose e_lfanew points at "PE\0\0", the COFF header
// after it, then the optional header. All fields little-endian.
constexpr std::size_t DOS_HEADER_BYTES = 64;
constexpr std::size_t DOS_LFANEW = 0x3C;
constexpr std::size_t COFF_MACHINE = 4;  // from the PE signature
constexpr std::size_t COFF_OPTIONAL_HEADER_SIZE = 20;
// The 4 signature bytes and the 20-byte COFF header come first; this offset too counts from the PE
// signature.
constexpr std::size_t OPTIONAL_HEADER = 24;
// PE32+ drops the 4-byte BaseOfData and widens ImageBase by 4 bytes, so the fields behind them
// keep their offsets.
constexpr std::size_t OPTIONAL_SUBSYSTEM = 68;  // from the optional header, PE32 and PE32+ alike
constexpr std::uint16_t PE32_MAGIC = 0x10B;
constexpr std::uint16_t PE32_PLUS_MAGIC = 0x20B;
constexpr std::uint16_t SUBSYSTEM_NATIVE = 1;
constexpr std::uint16_t SUBSYSTEM_GUI = 2;
constexpr std::uint16_t SUBSYSTEM_CONSOLE = 3;
constexpr std::uint16_t SUBSYSTEM_EFI_APPLICATION = 10;

// The caller must have checked that at + 1 is inside `bytes`. The bytes 3E 00 read as 0x003E (62)
// little-endian and as 0x3E00 big-endian.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at, bool little_endian) {
  const auto first = static_cast<std::uint16_t>(bytes[at]);
  const auto second = static_cast<std::uint16_t>(bytes[at + 1]);
  return little_endian ? static_cast<std::uint16_t>(first | second << 8)
                       : static_cast<std::uint16_t>(first << 8 | second);
}

std::uint32_t read_u32_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Each byte is widened before its shift: a plain uint8_t would promote to int, and a top byte of
  // 0x80 or more would reach the sign bit.
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  if (bytes.size() < magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

ExecutableKind not_executable(std::string_view reason) {
  return {ExecutableFormat::none, 0, std::string(reason)};
}

// The order of the calls is the order in the text: "32-bit" and then "big-endian" give "32-bit,
// big-endian".
void add_detail(std::string& detail, std::string_view what) {
  if (!detail.empty()) detail += ", ";
  detail += what;
}

ExecutableKind read_elf(std::span<const std::uint8_t> bytes) {
  // Only the class and byte order are needed at first, as the class decides how long the header
  // must be. Six bytes with a bad class are therefore reported as a bad class, not as truncated.
  if (bytes.size() <= ELF_DATA) return not_executable(msg::ELF_TRUNCATED);
  const std::uint8_t elf_class = bytes[ELF_CLASS];
  const std::uint8_t data = bytes[ELF_DATA];
  if (elf_class != ELFCLASS32 && elf_class != ELFCLASS64) {
    return not_executable(msg::ELF_BAD_CLASS);
  }
  if (data != ELFDATA2LSB && data != ELFDATA2MSB) return not_executable(msg::ELF_BAD_BYTE_ORDER);
  // A 60-byte file passes as 32-bit ELF and is truncated as 64-bit ELF. Either length covers the
  // type and machine fields, which end at byte 20.
  if (bytes.size() < (elf_class == ELFCLASS64 ? ELF64_HEADER_BYTES : ELF32_HEADER_BYTES)) {
    return not_executable(msg::ELF_TRUNCATED);
  }
  const bool little_endian = data == ELFDATA2LSB;
  ExecutableKind kind{ExecutableFormat::elf, read_u16(bytes, ELF_MACHINE, little_endian), {}};
  if (elf_class == ELFCLASS32) add_detail(kind.detail, msg::DETAIL_32_BIT);
  if (!little_endian) add_detail(kind.detail, msg::DETAIL_BIG_ENDIAN);
  // An unusual type does not reject the file: the format stays elf and only the detail tells.
  // ET_EXEC and ET_DYN add nothing, which lets an ordinary build compare equal to
  // native_executable_kind().
  switch (const std::uint16_t type = read_u16(bytes, ELF_TYPE, little_endian)) {
    case ET_EXEC:
    case ET_DYN:
      break;
    case ET_NONE:
      add_detail(kind.detail, msg::DETAIL_NO_FILE_TYPE);
      break;
    case ET_REL:
      add_detail(kind.detail, msg::DETAIL_RELOCATABLE);
      break;
    case ET_CORE:
      add_detail(kind.detail, msg::DETAIL_CORE_DUMP);
      break;
    default:
      add_detail(kind.detail, fmt::format(msg::DETAIL_FILE_TYPE, type));
      break;
  }
  return kind;
}

ExecutableKind read_pe(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < DOS_HEADER_BYTES) return not_executable(msg::DOS_TRUNCATED);
  // 64-bit arithmetic: e_lfanew is a 32-bit offset and the sums below may
  // pass 2^32.
  const std::uint64_t pe = read_u32_le(bytes, DOS_LFANEW);
  const std::uint64_t size = bytes.size();
  // With e_lfanew 0xFFFFFFFE the sum is 0x100000002 and fails here; in 32 bits it would wrap to 2
  // and pass.
  if (pe + 4 > size) return not_executable(msg::PE_OUT_OF_BOUNDS);
  const auto at = static_cast<std::size_t>(pe);
  // The explicit length 4 keeps the two zero bytes in the comparison; a view made from the literal
  // alone would end after "PE".
  if (!starts_with(bytes.subspan(at), std::string_view("PE\0\0", 4))) {
    return not_executable(msg::PE_SIGNATURE_MISSING);
  }
  // This is pe + 94, so with e_lfanew 128 the file needs 222 bytes. The check also covers the
  // machine, header size and magic fields read below, which all lie before the subsystem.
  const std::uint64_t subsystem_end = pe + OPTIONAL_HEADER + OPTIONAL_SUBSYSTEM + 2;
  if (subsystem_end > size) return not_executable(msg::PE_TRUNCATED);
  // The optional header's declared size must cover the fields read from it.
  if (read_u16(bytes, at + COFF_OPTIONAL_HEADER_SIZE, true) < OPTIONAL_SUBSYSTEM + 2) {
    return not_executable(msg::PE_TRUNCATED);
  }
  const std::uint16_t magic = read_u16(bytes, at + OPTIONAL_HEADER, true);
  if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC) {
    return not_executable(msg::PE_BAD_MAGIC);
  }
  ExecutableKind kind{ExecutableFormat::pe, read_u16(bytes, at + COFF_MACHINE, true), {}};
  if (magic == PE32_MAGIC) add_detail(kind.detail, msg::DETAIL_32_BIT);
  switch (const std::uint16_t subsystem =
              read_u16(bytes, at + OPTIONAL_HEADER + OPTIONAL_SUBSYSTEM, true)) {
    case SUBSYSTEM_CONSOLE:
      break;
    case SUBSYSTEM_GUI:
      add_detail(kind.detail, msg::DETAIL_GUI);
      break;
    case SUBSYSTEM_NATIVE:
      add_detail(kind.detail, msg::DETAIL_NATIVE);
      break;
    case SUBSYSTEM_EFI_APPLICATION:
      add_detail(kind.detail, msg::DETAIL_EFI);
      break;
    default:
      add_detail(kind.detail, fmt::format(msg::DETAIL_SUBSYSTEM, subsystem));
      break;
  }
  return kind;
}

struct MachineName {
  std::uint16_t code;
  std::string_view name;
};

// ELF and PE number machines independently, hence one table each: i386 is 3 here and 0x014C in
// PE_MACHINES.
constexpr std::array ELF_MACHINES = {
    MachineName{3, "i386"},
    MachineName{8, "MIPS"},
    MachineName{20, "PowerPC"},
    MachineName{21, "PowerPC64"},
    MachineName{22, "s390"},
    MachineName{40, "ARM"},
    MachineName{50, "IA-64"},
    MachineName{ELF_MACHINE_X86_64, "x86-64"},
    MachineName{ELF_MACHINE_AARCH64, "aarch64"},
    MachineName{243, "RISC-V"},
    MachineName{258, "LoongArch"},
};
constexpr std::array PE_MACHINES = {
    MachineName{0x014C, "i386"},
    MachineName{0x01C0, "ARM"},
    MachineName{0x01C4, "ARM"},
    MachineName{0x0200, "IA-64"},
    MachineName{PE_MACHINE_AMD64, "x86-64"},
    MachineName{PE_MACHINE_ARM64, "aarch64"},
};

// Every format but elf is looked up in the PE table, so describe deals with `none` before it calls
// this.
std::string machine_name(ExecutableFormat format, std::uint16_t machine) {
  const std::span<const MachineName> names = format == ExecutableFormat::elf
                                                 ? std::span<const MachineName>(ELF_MACHINES)
                                                 : std::span<const MachineName>(PE_MACHINES);
  for (const MachineName& known : names) {
    if (known.code == machine) return std::string(known.name);
  }
  return fmt::format(msg::UNKNOWN_MACHINE, machine);
}

}  // namespace

ExecutableKind read_executable_kind(std::span<const std::uint8_t> bytes) {
  // The literal is split because a hex escape takes every hex digit that follows, and the E of
  // "ELF" is one.
  if (starts_with(bytes,
                  "\x7f"
                  "ELF")) {
    return read_elf(bytes);
  }
  // "MZ" only announces a DOS header; read_pe still rejects the file unless the PE signature
  // follows.
  if (starts_with(bytes, "MZ")) return read_pe(bytes);
  return not_executable(msg::NO_EXECUTABLE_HEADER);
}

std::string describe(const ExecutableKind& kind) {
  if (kind.format == ExecutableFormat::none) {
    return fmt::format(msg::NOT_AN_EXECUTABLE, kind.detail);
  }
  std::string text = fmt::format("{} {}", machine_name(kind.format, kind.machine),
                                 kind.format == ExecutableFormat::elf ? "ELF" : "PE");
  if (!kind.detail.empty()) text += fmt::format(" ({})", kind.detail);
  return text;
}

}  // namespace self_update
