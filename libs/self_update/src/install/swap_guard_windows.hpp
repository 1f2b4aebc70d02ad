#pragma once

#include <windows.h>

namespace self_update::detail {

// The console control routine that ConsoleEventGuard registers with the
// system (once, at the first guard; it stays registered). It returns FALSE,
// passing the event on to the handlers registered before it and finally to
// the default one, which ends the process: at once when no guard is alive,
// otherwise once the last guard is gone. Exposed for the tests, which call
// it as the system would, on a thread of its own.
BOOL WINAPI console_event_routine(DWORD event);

// How many calls of console_event_routine are waiting for guards to end.
int console_events_waiting();

}  // namespace self_update::detail
