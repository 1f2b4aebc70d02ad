#pragma once

// What the background agent's process sets up for itself: files it creates
// are private to its user, and the signals that end a run (SIGTERM, SIGHUP,
// SIGINT) end it through the same path as the end of a run.

#include <functional>
#include <memory>

#include "state/state_folder.hpp"

namespace self_update {

// The value under which the agent finds the lock handle `handle` of the run
// that starts it (spawn_agent): the fixed descriptor on POSIX systems, the
// same handle value on Windows.
NativeHandle lock_handle_in_agent(NativeHandle handle);

// Files the process creates from now on are readable and writable by its
// user only (umask 077). Does nothing where files carry no such mode.
void make_new_files_private();

// While alive, calls `on_stop` once, from a thread of its own, when the
// process is asked to end (POSIX: SIGTERM, SIGHUP or SIGINT, which the
// process no longer dies of). Create it before any other thread, so that
// every thread inherits the blocked signals. Windows: a detached process
// receives no console events; this does nothing.
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace self_update
