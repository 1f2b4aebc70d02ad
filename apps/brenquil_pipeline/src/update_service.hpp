#pragma once

#include <memory>

#include "runtime.hpp"

namespace self_update {
class Updater;
}  // namespace self_update

namespace brenquil {

// The program's side of the self-update: creates the one updater of the
// process (its HTTP client only at first use, so a run without updates loads
// nothing of the network stack), runs the start-up update check and stops
// update work at the end of the run.
//
// CMake chooses the implementation (BRENQUIL_SELF_UPDATE): update_service.cpp,
// or update_service_disabled.cpp for a build whose files belong to a package
// manager. There every call does nothing: no feed is checked, whatever
// BRENQUIL_UPDATE_FEED says, and the program holds no code of the
// self-update library.
class UpdateService {
 public:
  explicit UpdateService(Runtime& runtime);
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Fetches the announcement named by BRENQUIL_UPDATE_FEED, or the built-in
  // feed, if any, and hands it to the acceptance step. Never fails and never
  // prevents the report; waits at most about two seconds.
  void run_startup_check();

  // Cancels downloads in progress and waits for a swap that has begun.
  void shutdown();

 private:
  std::shared_ptr<self_update::Updater> updater_;  // null without the self-update
};

}  // namespace brenquil
