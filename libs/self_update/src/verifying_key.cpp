// The built-in verifying key. It lives in an array of its own, defined here
// and read only through builtin_verifying_key_hex(), so that the executable
// holds its 64 hex digits once, in one piece, rather than folded into the
// code that uses them: one place to audit, and one place for a test build to
// put a key of its own.

#include <string_view>

namespace self_update {

extern const char BUILTIN_VERIFYING_KEY_HEX[];
[[gnu::used]] const char BUILTIN_VERIFYING_KEY_HEX[] = BRENQUIL_UPDATE_VERIFYING_KEY_HEX;

std::string_view builtin_verifying_key_hex() noexcept { return BUILTIN_VERIFYING_KEY_HEX; }

}  // namespace self_update
