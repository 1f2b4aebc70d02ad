#pragma once

// The User-Agent both HTTP clients send, the one request header of the
// program's own (http_client.hpp). Each client names its system; the rest
// is the build's.

#include <string>
#include <string_view>

#include "download/executable_format.hpp"
#include "self_update/build_version.hpp"

namespace self_update::detail {

// The machine the program was compiled for, as the User-Agent names it:
// "x86_64", "aarch64", or "unknown" for one the program is not built for.
inline std::string_view user_agent_machine() {
  switch (native_executable_kind().machine) {
    case ELF_MACHINE_X86_64:
    case PE_MACHINE_AMD64:
      return "x86_64";
    case ELF_MACHINE_AARCH64:
    case PE_MACHINE_ARM64:
      return "aarch64";
    default:
      return "unknown";
  }
}

// "brenquil-pipeline/<CURRENT_VERSION> (<system>-<machine>)", e.g.
// "brenquil-pipeline/0.1.0 (linux-x86_64)"; `system` is the client's
// lower-case name of its platform ("linux", "windows").
inline std::string user_agent(std::string_view system) {
  std::string text = "brenquil-pipeline/";
  text += CURRENT_VERSION;
  text += " (";
  text += system;
  text += '-';
  text += user_agent_machine();
  text += ')';
  return text;
}

}  // namespace self_update::detail
