#include "update_service.hpp"

namespace brenquil {

UpdateService::UpdateService(Runtime& runtime) : runtime_(runtime) {}

void UpdateService::run_startup_check() {}

void UpdateService::shutdown() {}

void UpdateService::wait_for_swap_in_progress() {}

}  // namespace brenquil
