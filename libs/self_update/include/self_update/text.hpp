#pragma once

#include <string_view>

namespace self_update {

// Returns `text` without the leading and trailing characters that Unicode
// classifies as White_Space (all 25 code points: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000), decoded from UTF-8. The result views into `text`. Malformed or
// truncated UTF-8 is never treated as white space, so trimming stops there.
// Pure function; safe to call from any thread.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace self_update
