#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transport/url.hpp"

// The rules both HTTP clients apply to what a server answers, kept free of
// any transport so that they are tested and fuzzed on their own: which
// response head is the one a handler sees, and where a redirect points (the
// rule of which redirect is followed is check_redirect, redirects.hpp).
namespace self_update::detail {

enum class HeadKind {
  interim,   // 1xx: another head follows
  redirect,  // 3xx with a Location field: followed, never delivered
  final,     // everything else, a 3xx without Location included
};

HeadKind classify_head(long status, bool has_location);

// Follows the header lines of one exchange as libcurl hands them over, one
// call per line with its line ending: the status line and the fields of a
// block, then the blank line that ends it. A response brings interim blocks
// before its final one and may bring trailers after its body; once a block
// has been decided final or a redirect, every further line is ignored.
class HeadLineReader {
 public:
  enum class Step {
    more,          // a line inside a block
    end_of_block,  // the blank line ending a block: call decide()
    ignored,       // a line after the head was decided
  };

  Step line(std::string_view line);

  // Whether the current block has had a Location field.
  bool location_seen() const { return location_.has_value(); }
  // The value of the current block's first Location field, without the
  // white space (spaces and tabs) around it and the line ending; a block
  // with more than one keeps the first, as WinHTTP reports it. Empty when
  // there is none.
  const std::string& location() const;
  // The current block's Content-Encoding: each field's value without the
  // white space around it and the line ending, several joined by ", " in
  // their order; nullopt when there is none.
  const std::optional<std::string>& content_encoding() const { return content_encoding_; }

  // What the block just ended (or the body's first bytes) made of the head:
  // after an interim block the next block is read, otherwise reading ends.
  // The Location and Content-Encoding values stay readable after that.
  void decide(HeadKind kind);

  bool decided() const { return decided_; }

 private:
  std::optional<std::string> location_;
  std::optional<std::string> content_encoding_;
  bool decided_ = false;
};

// The absolute URL a Location value names, a relative one resolved against
// `base` (RFC 3986 section 5.2); the fragment is dropped. The result is not
// checked: check_redirect (redirects.hpp) does that.
std::string resolve_location(const UrlParts& base, std::string_view location);

}  // namespace self_update::detail
