#pragma once

#include <memory>

#include "runtime.hpp"
#include "self_update/updater.hpp"

namespace brenquil {

// The program's side of the self-update: creates the one updater of the
// process (its HTTP client only at first use, so a run without updates loads
// nothing of the network stack), runs the start-up update check and stops
// update work at the end of the run.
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
  std::shared_ptr<self_update::Updater> updater_;
};

}  // namespace brenquil
