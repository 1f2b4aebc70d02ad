#pragma once

#include "runtime.hpp"

namespace brenquil {

// The program's side of the self-update: creates the one updater of the
// process, runs the start-up update check and stops update work at the end.
class UpdateService {
 public:
  explicit UpdateService(Runtime& runtime);
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Fetches the announcement named by the update feed, if any, and hands it
  // on; never fails and never prevents the report.
  void run_startup_check();

  // Cancels downloads in progress and waits for a swap that has begun.
  void shutdown();

  // Waits for a swap that has begun; safe to call from any thread.
  static void wait_for_swap_in_progress();

 private:
  Runtime& runtime_;
};

}  // namespace brenquil
