#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "runtime.hpp"

namespace self_update {
class Updater;
class UpdateSession;
}  // namespace self_update

namespace brenquil {

// The program's side of the self-update: creates the one updater of the
// process (its HTTP client only at first use, so a run without updates loads
// nothing of the network stack) with the run's update session, runs the
// start-up update check, and at the end of the run stops update work and
// hands an unfinished update to the background agent.
//
// CMake chooses the implementation (BRENQUIL_SELF_UPDATE): update_service.cpp,
// or update_service_disabled.cpp for a build whose files belong to a package
// manager. There every call does nothing: no feed is checked, whatever
// BRENQUIL_UPDATE_FEED says, no state is kept, no agent is started, and the
// program holds no code of the self-update library.
class UpdateService {
 public:
  explicit UpdateService(Runtime& runtime);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // When `arguments` (after the program's name) make this process the
  // background agent, runs it and returns its exit status; nullopt for an
  // ordinary run (always, without the self-update). Call it before anything
  // else starts a thread.
  static std::optional<int> run_agent_if_asked(std::span<const std::string> arguments);

  // Hands the announcement of BRENQUIL_UPDATE_FEED, or of the built-in feed,
  // if any (fetched at most once per BRENQUIL_UPDATE_INTERVAL), to the
  // acceptance step. Never fails and never prevents the report; waits at
  // most about two seconds.
  void run_startup_check();

  // After the report: cancels downloads in progress, waits for a swap that
  // has begun, stops the runtime, and starts the background agent for an
  // update that did not finish. Never waits for the agent.
  void finish();

 private:
  Runtime& runtime_;
  std::shared_ptr<self_update::UpdateSession> session_;  // null without the self-update
  std::shared_ptr<self_update::Updater> updater_;        // null without the self-update
};

}  // namespace brenquil
