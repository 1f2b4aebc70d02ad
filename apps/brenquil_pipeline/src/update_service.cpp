/*
 * Connects the self-update library to this program: settings come from the environment, background
 * tasks go to the runtime's workers, and messages go to the console. The constructor sets the
 * session and the updater together or leaves both null, so testing session_ alone is enough before
 * either is used. The agent entry is static and needs no Runtime, which lets main call it before
 * building one.
 */
#include "update_service.hpp"

#include "console/format.hpp"
#include "console/printer.hpp"
#include "platform/environment.hpp"
#include "self_update/feed.hpp"
#include "self_update/update_session.hpp"

namespace brenquil {
namespace {

// The feed is a parameter because the constructor has already read it to decide whether there is
// any update work.
self_update::UpdateSettings update_settings(std::optional<std::string> feed) {
  self_update::UpdateSettings settings;
  settings.feed = std::move(feed);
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

// With no feed to check there is no update work at all: neither the updater
// nor the session is made, so a run without a feed pays nothing for them.
UpdateService::UpdateService(Runtime& runtime) : runtime_(runtime) {
  auto feed = platform::environment_variable("BRENQUIL_UPDATE_FEED");
  if (self_update::feed_url(feed, self_update::builtin_feed_url()).empty()) return;
  session_ = std::make_shared<self_update::UpdateSession>(
      update_settings(std::move(feed)), std::make_shared<console::ConsoleLineSink>());
  // The task launcher keeps a reference to the runtime, so the runtime must outlive every use of
  // the updater.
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
  return self_update::run_update_agent(
      arguments, update_settings(platform::environment_variable("BRENQUIL_UPDATE_FEED")), lines);
}

void UpdateService::run_startup_check() {
  if (session_) session_->run_startup_check(updater_);
}

void UpdateService::finish() {
  // The session receives the runtime's shutdown as a callback to run within its own closing steps.
  // Without a session this leaves the runtime running, and main's own shutdown call stops it.
  if (session_) session_->finish(*updater_, [this] { runtime_.shutdown(); });
}

}  // namespace brenquil
