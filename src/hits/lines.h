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
// memchr line by line; carriage returns alone, rare, are looked for a stretch ahead at a time,
// past those of CRLF pairs, so that a text without them is searched for them once, in pieces the
// cache still holds when their lines are read.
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
    if (end > clear_to_) return NextPastClear(end, line);
    // The carriage return of a pair is no part of the line (nor one that ends the text).
    const std::size_t stop = end > at_ && bytes[end - 1] == '\r' ? end - 1 : end;
    line = text_.substr(at_, stop - at_);
    at_ = std::min(end + 1, size);
    return true;
  }

  // Where the next line begins (the text's size at its end).
  std::size_t at() const { return std::min(at_, text_.size()); }

 private:
  // Next for the line from at_ whose line feed (or the text's end) is at `end`, past the stretch
  // known to hold no carriage return alone: the stretch ahead is searched, and one before `end`
  // ends the line.
  bool NextPastClear(std::size_t end, std::string_view& line) {
    const std::size_t size = text_.size();
    const char* const bytes = text_.data();
    // Lines passed are clear of it.
    clear_to_ = std::max(at_, clear_to_);
    std::size_t from = clear_to_;
    while (from < end) {
      const std::size_t to = std::min(size, std::max(end, from + limits::kReturnLookAhead));
      clear_to_ = to;
      while (from < to) {
        const void* const found = std::memchr(bytes + from, '\r', to - from);
        if (found == nullptr) break;
        const auto cr = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
        if (cr + 1 < size && bytes[cr + 1] == '\n') {
          from = cr + 2;
          continue;
        }
        clear_to_ = cr;
        break;
      }
      if (clear_to_ < to) break;
      from = to;
    }
    if (clear_to_ < end) {
      // A carriage return alone, at clear_to_, ends the line.
      line = text_.substr(at_, clear_to_ - at_);
      at_ = clear_to_ + 1;
      return true;
    }
    const std::size_t stop = end > at_ && bytes[end - 1] == '\r' ? end - 1 : end;
    line = text_.substr(at_, stop - at_);
    at_ = std::min(end + 1, size);
    return true;
  }

  std::string_view text_;
  std::size_t at_;
  // No carriage return alone lies in [at_, clear_to_) (those of pairs may); one may at clear_to_.
  std::size_t clear_to_;
};

}  // namespace hitsweep
