// Record splitting: the six fields of one record, by a fast path for the usual short record
// and a careful path for any other.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "base/byte_classes.h"

namespace hitsweep {

// The texts of one record (its name is where the record starts).
// Left uninitialised: whichever split succeeds sets every member.
struct RecordFields {
  std::string_view sequence, orientation, start, end, value;
  bool tab_separated;  // the five separators are single tabs
  const char* after;   // the byte after the value
};

// The usual record: six fields within the next 64 bytes. Finds every field boundary at once
// from the whitespace bits of those bytes. Returns false, having done nothing, for any other
// record.
[[gnu::always_inline]] inline bool SplitShortRecord(const char* p, const char* end,
                                                    RecordFields& fields) {
  const BlockMasks masks = ClassifyBlock64(p);
  const std::uint64_t space = masks.space;
  const std::uint64_t tab = masks.tab;
  // A word ends at the space after its last byte, and starts where a non-space follows a space
  // (or at the record's first byte).
  const std::uint64_t word_ends = space & ~(space << 1);
  std::uint64_t ends = word_ends;
  int start_at[6];
  int end_at[6];
#pragma GCC unroll 6
  for (int& at : end_at) {
    at = std::countr_zero(ends);  // 64 when there are no more
    ends &= ends - 1;
  }
  if (end_at[5] == 64) return false;  // the record runs past the 64 bytes
  const std::uint64_t before_last_end = (std::uint64_t{1} << end_at[5]) - 1;
  if ((space & (space << 1) & before_last_end) == 0) {
    // The usual separators, one byte each: every word but the first starts right after the
    // end of the one before.
    start_at[0] = 0;
#pragma GCC unroll 5
    for (int i = 1; i < 6; ++i) start_at[i] = end_at[i - 1] + 1;
  } else {
    std::uint64_t starts = ~space & ((space << 1) | 1);
#pragma GCC unroll 6
    for (int& at : start_at) {
      at = std::countr_zero(starts);
      starts &= starts - 1;
    }
  }
  // Words past the text belong to its padding: the record is cut short, which the careful
  // path reports.
  if (p + start_at[5] >= end) return false;
  const auto field = [p, &start_at, &end_at](int i) {
    return std::string_view{p + start_at[i], static_cast<std::size_t>(end_at[i] - start_at[i])};
  };
  fields.sequence = field(1);
  fields.orientation = field(2);
  fields.start = field(3);
  fields.end = field(4);
  fields.value = field(5);
  fields.after = p + end_at[5];
  // Single tabs exactly: the whitespace before the value is the five bytes after the first five
  // words, and all of them are tabs.
  const std::uint64_t separators = word_ends & before_last_end;
  const std::uint64_t before_value = space & ((std::uint64_t{1} << start_at[5]) - 1);
  fields.tab_separated = before_value == separators && (separators & ~tab) == 0;
  return true;
}

// Any record that starts at `p`, field by field, in a text that ends at `end` (with the padding of
// an InputText after it). Returns false when the end of the text cuts the record short, with
// `fields_found` set to the number of its fields before the end.
bool SplitRecord(const char* p, const char* end, RecordFields& fields, int& fields_found);

}  // namespace hitsweep
