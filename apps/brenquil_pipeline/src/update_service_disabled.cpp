// The update service of a build without the self-update
// (BRENQUIL_SELF_UPDATE=OFF): a distribution package's program is replaced
// by the package manager, never by itself. Nothing here refers to the
// self-update library, so the program links none of it.

#include "update_service.hpp"

namespace brenquil {

UpdateService::UpdateService(Runtime& runtime) : runtime_(runtime) {}

UpdateService::~UpdateService() = default;

std::optional<int> UpdateService::run_agent_if_asked(std::span<const std::string> /*arguments*/) {
  return std::nullopt;
}

void UpdateService::run_startup_check() {}

void UpdateService::finish() {}

}  // namespace brenquil
