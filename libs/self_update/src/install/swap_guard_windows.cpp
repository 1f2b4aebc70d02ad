#include "install/swap_guard_windows.hpp"

#include <condition_variable>
#include <mutex>

#include "install/swap_guard.hpp"

namespace self_update::detail {
namespace {

struct GuardState {
  std::mutex mutex;
  std::condition_variable all_ended;
  int alive = 0;    // guards alive
  int waiting = 0;  // events held
};

GuardState& state() {
  static GuardState guards;
  return guards;
}

}  // namespace

// The system calls the routine on a thread it creates for the event, the
// most recently registered routine first.
BOOL WINAPI console_event_routine(DWORD /*event*/) {
  GuardState& s = state();
  std::unique_lock lock(s.mutex);
  ++s.waiting;
  s.all_ended.wait(lock, [&s] { return s.alive == 0; });
  --s.waiting;
  return FALSE;
}

int console_events_waiting() {
  GuardState& s = state();
  const std::lock_guard lock(s.mutex);
  return s.waiting;
}

ConsoleEventGuard::ConsoleEventGuard() {
  // Registered once and left in place: outside guarded sections the routine
  // passes every event on at once. A process without a console gets no
  // events, so a failed registration changes nothing.
  static const bool registered = ::SetConsoleCtrlHandler(console_event_routine, TRUE) != FALSE;
  (void)registered;
  GuardState& s = state();
  const std::lock_guard lock(s.mutex);
  ++s.alive;
}

ConsoleEventGuard::~ConsoleEventGuard() {
  GuardState& s = state();
  {
    const std::lock_guard lock(s.mutex);
    --s.alive;
  }
  s.all_ended.notify_all();
}

}  // namespace self_update::detail
