/*
 * Checks how the first bytes of a file are classified as ELF, PE or neither, and how that result
 * is put into words. Headers are built in memory by the test helpers, then cut short or patched,
 * so both formats can be tested on either platform. A second test ties this to reality by reading
 * the running program's own header and comparing it with the kind the platform declares as native.
 */
#include "download/executable_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "self_update/file_system.hpp"
#include "self_update/testing/executable_header.hpp"

namespace self_update {
namespace {

using namespace test_support;

// The strings hold raw header bytes, so the length comes from size(); a zero byte inside a header
// does not end it.
ExecutableKind read(const std::string& bytes) {
  return read_executable_kind(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Writes the value in little-endian order, as PE stores its fields: 0xFFFFFFFE becomes FE FF FF
// FF. The string is taken by value, so the caller's header stays as it was. Nothing checks the
// range, so at + 4 must not pass the end.
std::string with_u32_at(std::string bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

// Every header the reader tells apart, both platforms' rules on any host: the
// description names the format and machine, and what makes the file other
// than an ordinary program of them.
TEST(ExecutableFormat, ReadsTheHeaderOfEitherFormat) {
  // Rows with ExecutableFormat::none expect machine 0, even where the cut header still held a
  // machine number; the description then carries the reason.
  struct Case {
    const char* name;
    std::string bytes;
    ExecutableFormat format;
    std::uint16_t machine;
    const char* description;
  };
  // The plain 64-bit ELF header takes 64 bytes and the 32-bit one 52, so cutting to 63 or 51
  // leaves each one byte short.
  const std::string elf = elf_header();
  // The default PE header starts at 0x80. The signature takes 4 bytes and the COFF header 20, so
  // the optional header begins at 0x80 + 24. Its two-byte subsystem field lies at offset 68, so 70
  // bytes of it are the least that will do and 69 cut the field in half.
  const std::string pe = pe_header();
  // Some rows guard one particular comparison. An e_lfanew of 0xFFFFFFFE plus the 4 signature
  // bytes would wrap to 2 in 32 bits and look in bounds. The row with 64 zero bytes appended has
  // enough data, so it is the declared size of 69 that must cause the rejection. An x86-64 machine
  // with magic 0x10B shows that the machine and the 32-bit note come from separate fields. "\x7f"
  // stands apart from "ELF" because E is a hex digit and would be taken into the escape.
  const Case cases[] = {
      // ELF
      {"x86-64 position-independent executable", elf, ExecutableFormat::elf, 62, "x86-64 ELF"},
      {"x86-64 fixed-address executable", elf_header({.type = 2}) + "code", ExecutableFormat::elf,
       62, "x86-64 ELF"},
      {"aarch64", elf_header({.machine = ELF_MACHINE_AARCH64}), ExecutableFormat::elf, 183,
       "aarch64 ELF"},
      {"32-bit i386, 52-byte header", elf_header({.elf_class = 1, .machine = 3}),
       ExecutableFormat::elf, 3, "i386 ELF (32-bit)"},
      {"big-endian", elf_header({.byte_order = 2, .machine = 21}), ExecutableFormat::elf, 21,
       "PowerPC64 ELF (big-endian)"},
      {"relocatable object (ET_REL)", elf_header({.type = 1}), ExecutableFormat::elf, 62,
       "x86-64 ELF (relocatable object)"},
      {"core dump", elf_header({.type = 4}), ExecutableFormat::elf, 62, "x86-64 ELF (core dump)"},
      {"no file type", elf_header({.type = 0}), ExecutableFormat::elf, 62,
       "x86-64 ELF (no file type)"},
      {"processor-specific file type", elf_header({.type = 0xff00}), ExecutableFormat::elf, 62,
       "x86-64 ELF (file type 0xff00)"},
      {"everything unusual at once",
       elf_header({.elf_class = 1, .byte_order = 2, .type = 1, .machine = 8}),
       ExecutableFormat::elf, 8, "MIPS ELF (32-bit, big-endian, relocatable object)"},
      {"unknown machine", elf_header({.machine = 0x1234}), ExecutableFormat::elf, 0x1234,
       "machine 0x1234 ELF"},
      {"64-bit header one byte short", elf.substr(0, 63), ExecutableFormat::none, 0,
       "not an executable (truncated ELF header)"},
      {"32-bit header one byte short", elf_header({.elf_class = 1}).substr(0, 51),
       ExecutableFormat::none, 0, "not an executable (truncated ELF header)"},
      {"magic alone",
       "\x7f"
       "ELF",
       ExecutableFormat::none, 0, "not an executable (truncated ELF header)"},
      {"class 0", elf_header({.elf_class = 0}), ExecutableFormat::none, 0,
       "not an executable (invalid ELF class)"},
      {"byte order 3", elf_header({.byte_order = 3}), ExecutableFormat::none, 0,
       "not an executable (invalid ELF byte order)"},
      // PE
      {"x86-64 console PE32+", pe, ExecutableFormat::pe, PE_MACHINE_AMD64, "x86-64 PE"},
      {"optional header just long enough for the subsystem",
       pe_header({.optional_header_size = 70}), ExecutableFormat::pe, PE_MACHINE_AMD64,
       "x86-64 PE"},
      {"PE header right after the DOS header", pe_header({.pe_offset = 0x40}), ExecutableFormat::pe,
       PE_MACHINE_AMD64, "x86-64 PE"},
      {"aarch64", pe_header({.machine = 0xAA64}), ExecutableFormat::pe, 0xAA64, "aarch64 PE"},
      {"PE32 (0x10B)", pe_header({.magic = 0x10B}), ExecutableFormat::pe, PE_MACHINE_AMD64,
       "x86-64 PE (32-bit)"},
      {"i386 PE32", pe_header({.machine = 0x14C, .magic = 0x10B}), ExecutableFormat::pe, 0x14C,
       "i386 PE (32-bit)"},
      {"GUI subsystem", pe_header({.subsystem = 2}), ExecutableFormat::pe, PE_MACHINE_AMD64,
       "x86-64 PE (GUI subsystem)"},
      {"native subsystem", pe_header({.subsystem = 1}), ExecutableFormat::pe, PE_MACHINE_AMD64,
       "x86-64 PE (native subsystem)"},
      {"EFI application", pe_header({.subsystem = 10}), ExecutableFormat::pe, PE_MACHINE_AMD64,
       "x86-64 PE (EFI application)"},
      {"Xbox subsystem", pe_header({.subsystem = 14}), ExecutableFormat::pe, PE_MACHINE_AMD64,
       "x86-64 PE (subsystem 14)"},
      {"unknown machine", pe_header({.machine = 0x1234, .subsystem = 2}), ExecutableFormat::pe,
       0x1234, "machine 0x1234 PE (GUI subsystem)"},
      {"DOS header one byte short", pe.substr(0, 63), ExecutableFormat::none, 0,
       "not an executable (truncated DOS header)"},
      {"e_lfanew past the end", pe.substr(0, 0x80), ExecutableFormat::none, 0,
       "not an executable (PE header out of bounds)"},
      {"e_lfanew with the signature cut short", pe.substr(0, 0x83), ExecutableFormat::none, 0,
       "not an executable (PE header out of bounds)"},
      {"e_lfanew near 2^32", with_u32_at(pe, 0x3C, 0xFFFFFFFE), ExecutableFormat::none, 0,
       "not an executable (PE header out of bounds)"},
      {"no PE signature where e_lfanew points", with_u32_at(pe, 0x3C, 0x40), ExecutableFormat::none,
       0, "not an executable (DOS header without PE signature)"},
      {"subsystem field cut short", pe.substr(0, 0x80 + 24 + 69), ExecutableFormat::none, 0,
       "not an executable (truncated PE header)"},
      {"COFF header cut short", pe.substr(0, 0x80 + 10), ExecutableFormat::none, 0,
       "not an executable (truncated PE header)"},
      {"optional header declared too short for the subsystem",
       pe_header({.optional_header_size = 69}) + std::string(64, '\0'), ExecutableFormat::none, 0,
       "not an executable (truncated PE header)"},
      {"ROM image magic", pe_header({.magic = 0x107}), ExecutableFormat::none, 0,
       "not an executable (invalid PE optional header magic)"},
      // Neither
      {"empty", "", ExecutableFormat::none, 0, "not an executable (no ELF or PE header)"},
      {"shell script", "#!/bin/sh\necho new build\n", ExecutableFormat::none, 0,
       "not an executable (no ELF or PE header)"},
      {"magic in lower case",
       "\x7f"
       "elf" +
           elf.substr(4),
       ExecutableFormat::none, 0, "not an executable (no ELF or PE header)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExecutableKind kind = read(c.bytes);
    EXPECT_EQ(kind.format, c.format);
    EXPECT_EQ(kind.machine, c.machine);
    EXPECT_EQ(describe(kind), c.description);
  }
}

// The platform's own rule: exactly one format and machine with nothing
// unusual, and this very test program is of that kind.
TEST(ExecutableFormat, NativeKindIsThatOfThisProgram) {
  // An empty detail matches the ordinary rows above, whose descriptions have nothing in
  // parentheses.
  const ExecutableKind native = native_executable_kind();
  EXPECT_NE(native.format, ExecutableFormat::none);
  EXPECT_EQ(native.detail, "");

  const auto path = self_update::current_executable_path();
  // The path is dereferenced next, so the test has to stop here if there is none.
  ASSERT_TRUE(path);
  std::ifstream in(*path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cuts the buffer to what was really read, so that the zero padding of a shorter file is not
  // taken for content. If the file could not be opened, gcount() is 0 and the empty string fails
  // the comparison below. A PE header has to lie within these 4096 bytes to be found.
  head.resize(static_cast<std::size_t>(in.gcount()));
  EXPECT_EQ(read(head), native) << describe(read(head)) << " vs " << describe(native);

  // The helper's hand-built header must be read as the same kind as the real program, so tests can
  // use it in place of a native executable.
  EXPECT_EQ(read(self_update::test_support::native_header()), native);
}

}  // namespace
}  // namespace self_update
