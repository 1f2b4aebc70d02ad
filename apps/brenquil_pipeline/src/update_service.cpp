#include "update_service.hpp"

#include "console/format.hpp"
#include "console/printer.hpp"
#include "platform/environment.hpp"
#include "self_update/feed.hpp"
#include "self_update/update_session.hpp"

namespace brenquil {
namespace {

self_update::UpdateSettings update_settings() {
  self_update::UpdateSettings settings;
  settings.feed = platform::environment_variable("BRENQUIL_UPDATE_FEED");
  settings.interval = platform::environment_variable("BRENQUIL_UPDATE_INTERVAL");
  settings.ci = platform::environment_variable("CI");
  settings.background = platform::environment_variable("BRENQUIL_UPDATE_BACKGROUND");
  settings.xdg_state_home = platform::environment_variable("XDG_STATE_HOME");
  settings.home = platform::environment_variable("HOME");
  settings.local_app_data = platform::environment_variable("LOCALAPPDATA");
  settings.escape = [](std::string_view text) { return console::escape_non_printable(text); };
  return settings;
}

}  // namespace

UpdateService::UpdateService(Runtime& runtime)
    : runtime_(runtime),
      session_(std::make_shared<self_update::UpdateSession>(
          update_settings(), std::make_shared<console::ConsoleLineSink>())) {
  auto config = self_update::default_updater_config(
      std::make_shared<console::ConsoleLineSink>(),
      [&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); });
  config.hooks = session_;
  updater_ = std::make_shared<self_update::Updater>(std::move(config));
}

UpdateService::~UpdateService() = default;

std::optional<int> UpdateService::run_agent_if_asked(std::span<const std::string> arguments) {
  if (arguments.empty() || !self_update::is_agent_argument(arguments.front())) return std::nullopt;
  console::ConsoleLineSink lines;
  return self_update::run_update_agent(arguments, update_settings(), lines);
}

void UpdateService::run_startup_check() { session_->run_startup_check(updater_); }

void UpdateService::finish() {
  session_->finish(*updater_, [this] { runtime_.shutdown(); });
}

}  // namespace brenquil
