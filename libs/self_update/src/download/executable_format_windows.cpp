#include "download/executable_format.hpp"

namespace self_update {

// The Windows builds are console PE32+ images; the machine is the one the
// compiler targets.
ExecutableKind native_executable_kind() {
#if defined(__x86_64__) || defined(_M_X64)
  return {ExecutableFormat::pe, PE_MACHINE_AMD64, {}};
#elif defined(__aarch64__) || defined(_M_ARM64)
  return {ExecutableFormat::pe, PE_MACHINE_ARM64, {}};
#else
#error "the PE machine code of this architecture is not known here"
#endif
}

}  // namespace self_update
