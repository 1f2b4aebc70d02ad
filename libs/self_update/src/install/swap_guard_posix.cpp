#include "install/swap_guard.hpp"

namespace self_update::detail {

// The swap keeps a whole build at the executable path at every moment here:
// there is nothing to hold off.
ConsoleEventGuard::ConsoleEventGuard() = default;
ConsoleEventGuard::~ConsoleEventGuard() = default;

}  // namespace self_update::detail
