// Lines of a text as every reader of it counts them: a line ends at a line feed, a carriage return
// and line feed pair, or a carriage return alone (the line ends of old Mac files), as the hit
// reader's line numbers have it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/thresholds.h"

namespace hitsweep {

// Walks the lines of a text from a place in it, one after the other. Line feeds are found by
// memchr line by line; carriage returns, rare in most files and at every line end in others, are
// looked for a stretch ahead at a time, so that a text without them is searched for them once,
// in pieces the cache still holds when their lines are read.
class LineWalker {
 public:
  // The lines of `text` from `at`: the first is the rest of the line that `at` stands in.
  explicit LineWalker(std::string_view text, std::size_t at = 0)
      : text_(text), at_(at), clear_to_(at) {}

  // The next line, without its end; false at the text's end. A last line without an end is a
  // line; a text that ends with a line end has no empty line after it.
  bool Next(std::string_view& line) {
    const std::size_t size = text_.size();
    if (at_ >= size) return false;
    const char* const bytes = text_.data();
    const void* const feed = std::memchr(bytes + at_, '\n', size - at_);
    const std::size_t end =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - bytes) : size;
    const std::size_t cr = ReturnBefore(end);
    line = text_.substr(at_, std::min(cr, end) - at_);
    if (cr < end) {
      // A pair ends one line, a carriage return alone another.
      at_ = cr + 1 + (cr + 1 < size && bytes[cr + 1] == '\n' ? 1 : 0);
    } else {
      at_ = std::min(end + 1, size);
    }
    return true;
  }

  // Where the next line begins (the text's size at its end).
  std::size_t at() const { return std::min(at_, text_.size()); }

 private:
  // The first carriage return from at_ before `limit`, or `limit`. No carriage return lies in
  // [at_, clear_to_), and return_, when it lies at or after at_, is one.
  std::size_t ReturnBefore(std::size_t limit) {
    if (return_ != kNone && return_ >= at_) return std::min(return_, limit);
    std::size_t from = std::max(at_, clear_to_);
    while (from < limit) {
      const std::size_t to =
          std::min(text_.size(), std::max(limit, from + limits::kReturnLookAhead));
      const void* const found = std::memchr(text_.data() + from, '\r', to - from);
      if (found != nullptr) {
        return_ = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
        clear_to_ = return_;
        return std::min(return_, limit);
      }
      clear_to_ = to;
      from = to;
    }
    return limit;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string_view text_;
  std::size_t at_;
  std::size_t clear_to_;
  std::size_t return_ = kNone;
};

}  // namespace hitsweep
