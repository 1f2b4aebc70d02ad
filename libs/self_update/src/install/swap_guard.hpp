#pragma once

namespace self_update::detail {

// Keeps a console control event (Ctrl+C, Ctrl+Break, the console window
// closing, logoff, shutdown) from ending the process while a swap is between
// moving the old build aside and having the new one (or, after a failure,
// the old one again) at the executable path, so that such an event never
// leaves that path empty. An event that arrives while any guard is alive is
// held until the last guard is gone and then handled as it would have been
// (by default the process ends). Guards may overlap, on any threads.
//
// Only Windows needs this: there the swap renames the old build aside and
// the new one in. On POSIX systems the swap keeps a whole build at the path
// throughout (a link and one rename), and a guard does nothing; where a file
// system has no links and the swap falls back to two renames, a signal can
// still end the process between them.
class ConsoleEventGuard {
 public:
  ConsoleEventGuard();
  ConsoleEventGuard(const ConsoleEventGuard&) = delete;
  ConsoleEventGuard& operator=(const ConsoleEventGuard&) = delete;
  ~ConsoleEventGuard();
};

}  // namespace self_update::detail
