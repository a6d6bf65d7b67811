// What a run summarises of each cluster's members: the (column, operation) pairs of -c and -o, and
// which member -f best picks. Plain values, so that the settings can hold them; the operations
// themselves are in hits/summary.h.
#pragma once

#include <cstdint>

namespace hitsweep {

enum class SummaryOperation : std::uint8_t {
  kCount,          // members
  kCountDistinct,  // different texts
  kSum,
  kMean,
  kMedian,  // of the numbers sorted; the mean of the middle two for an even count
  kMin,
  kMax,
  kAbsMin,  // the least magnitude, written without its sign
  kAbsMax,
  kStdev,     // the population's standard deviation
  kFirst,     // the text of the first member, as read
  kLast,      // the text of the last member, as read
  kDistinct,  // the different texts, in byte order, separated by commas
  kCollapse,  // every member's text, in member order, separated by commas
  kMode,      // the most frequent text; of several, the first in byte order
};

// One output column of a summary: `operation` over the members' `column` (counting from 1).
struct SummaryPair {
  std::uint32_t column = 0;
  SummaryOperation operation = SummaryOperation::kCount;
  bool operator==(const SummaryPair&) const = default;
};

// Which member a cluster's line of -f best is: the one of the greatest value, or of the least.
enum class BestMember : std::uint8_t { kGreatest, kLeast };

}  // namespace hitsweep
