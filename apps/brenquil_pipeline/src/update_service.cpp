/*
 * Connects the self-update library to the program's console and worker pool, and forwards the
 * start-up check and the shutdown to it.
 */
#include "update_service.hpp"

#include "console/printer.hpp"
#include "platform/environment.hpp"
#include "self_update/feed.hpp"

namespace brenquil {

// The task starter keeps a reference to `runtime`, which must therefore outlive every use of it by
// the updater.
UpdateService::UpdateService(Runtime& runtime)
    : updater_(std::make_shared<self_update::Updater>(self_update::default_updater_config(
          std::make_shared<console::ConsoleLineSink>(),
          [&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); }))) {}

void UpdateService::run_startup_check() {
  const auto env = platform::environment_variable("BRENQUIL_UPDATE_FEED");
  // The view points into `env`, which lives until this call ends.
  self_update::run_startup_update_check(updater_,
                                        env ? std::optional<std::string_view>(*env) : std::nullopt);
}

void UpdateService::shutdown() { updater_->shutdown(); }

}  // namespace brenquil
