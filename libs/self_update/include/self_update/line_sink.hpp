#pragma once

#include <string_view>

namespace self_update {

// Where the self-update prints its lines. `out` takes progress lines (standard
// output), `err` failure lines (standard error). A line is passed without its
// line break; the sink writes it whole, with the break, in one locked write.
// Implementations must be callable from any thread.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
};

}  // namespace self_update
