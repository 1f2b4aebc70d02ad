// The agent's process on Windows: files take the folder's access rules, and
// a detached process receives no console events, so there is nothing to
// set up.

#include "state/agent_process.hpp"

namespace self_update {

NativeHandle lock_handle_in_agent(NativeHandle handle) { return handle; }

void make_new_files_private() {}

struct StopSignals::Impl {};

StopSignals::StopSignals(std::function<void()> /*on_stop*/) {}

StopSignals::~StopSignals() = default;

}  // namespace self_update
