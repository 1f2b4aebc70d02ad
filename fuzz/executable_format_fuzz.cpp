// self_update::read_executable_kind and describe on any bytes. The first input
// byte chooses where the rest is cut; the reader sees the part before the cut
// and then the whole. Properties: a verdict of "executable" is decided by the
// header bytes already there, so more bytes after them never change it; a
// verdict of "no executable" has machine 0 and a reason; the description
// says which of the two it is.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "download/executable_format.hpp"

namespace {

void check(const self_update::ExecutableKind& kind) {
  const std::string text = self_update::describe(kind);
  const bool says_none = text.starts_with("not an executable (") && text.ends_with(")");
  if (kind.format == self_update::ExecutableFormat::none) {
    if (kind.machine != 0 || kind.detail.empty() || !says_none) __builtin_trap();
  } else {
    const bool has_format =
        text.find(kind.format == self_update::ExecutableFormat::elf ? " ELF" : " PE") !=
        std::string::npos;
    if (says_none || !has_format) __builtin_trap();
    if (kind.detail.empty() != !text.ends_with(")")) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::size_t cut = data[0] * bytes.size() / 255;

  const self_update::ExecutableKind head = self_update::read_executable_kind(bytes.first(cut));
  const self_update::ExecutableKind whole = self_update::read_executable_kind(bytes);
  check(head);
  check(whole);
  if (head.format != self_update::ExecutableFormat::none && head != whole) __builtin_trap();
  return 0;
}
