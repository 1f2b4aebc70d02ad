#include "download/executable_format.hpp"

namespace self_update {

// The POSIX builds are ELF; the machine is the one the compiler targets.
ExecutableKind native_executable_kind() {
#if defined(__x86_64__)
  return {ExecutableFormat::elf, ELF_MACHINE_X86_64, {}};
#elif defined(__aarch64__)
  return {ExecutableFormat::elf, ELF_MACHINE_AARCH64, {}};
#else
#error "the ELF machine code of this architecture is not known here"
#endif
}

}  // namespace self_update
