// The hit: one record of the hit file as the run stores it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "thresholds.h"

namespace hitsweep {

// One record of the hit file, kept compact because a run holds hundreds of millions of them.
// The texts stay where they were read: `name_at` is the offset of the record's first byte (its
// `name`) in the input text, and the record's other texts follow it there. The sequence and the
// orientation are the same for every hit of a group, so the group holds them, not the hit. Nor
// does the hit keep `end`: the sweep reads it again from the record, whose bytes it fetches for
// the report anyway, and two words a hit are less to sort and to hold than three.
struct Hit {
  std::uint64_t start = 0;
  std::uint64_t name_at : 40 = 0;  // inputs up to 1 TiB
  // `end` is the `end_length` digits starting `end_gap` bytes after `name`, when it has at most
  // kMaxEndLength of them and lies within reach; otherwise `end_length` is 0 and the record must
  // be split again to find it.
  std::uint64_t end_gap : 14 = 0;
  std::uint64_t end_length : 5 = 0;
  // Nonzero only when the record's fields are separated by single tabs and its coordinates have
  // no leading zeros: then the report line can be assembled from the record's bytes. `value` is
  // `value_length` bytes long and follows `end` and its tab.
  std::uint64_t value_length : 4 = 0;
  // Set when such a record's value is not written the way the report writes it, so that the
  // report formats the value again (a zero written "0.0", say) and takes the rest as it is.
  std::uint64_t value_formatted_again : 1 = 0;

  static constexpr std::uint64_t kMaxInput = std::uint64_t{1} << 40;
  // Within the field's 14 bits, and short enough that the line of a record in report form fits
  // the report's buffer with room to spare.
  static constexpr std::uint64_t kMaxEndGap =
      std::min<std::uint64_t>((std::uint64_t{1} << 14) - 1, limits::kOutputBuffer - 96);
  static constexpr std::uint64_t kMaxEndLength = 16;
  static constexpr std::uint64_t kMaxValueLength = 15;

  // Hits are ordered by `start` alone; hits with equal `start` are equivalent.
  friend bool operator<(const Hit& a, const Hit& b) { return a.start < b.start; }
};
static_assert(sizeof(Hit) == 16, "a hit is two words");

}  // namespace hitsweep
