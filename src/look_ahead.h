// Look-ahead: memory asked for some steps before it is used, so that the work in between hides
// the wait. Every look-ahead distance is here, and every fetch goes through these helpers.
#pragma once

#include <cstddef>

#include "thresholds.h"

namespace hitsweep {

namespace ahead {

using limits::kSmall;

// Records split ahead of being stored, so that the slot of each one's group is on its way.
inline constexpr std::size_t kSplit = kSmall ? 2 : 8;
// Groups whose texts (or whose slots in a table by group) are asked for ahead of their use.
inline constexpr std::size_t kGroups = kSmall ? 2 : 8;
// Records fetched in batches of kRecordBatch, kRecords hits ahead of being read. A fetch whose
// page is missing from the TLB holds up the instructions after it until the page walk is done,
// and the work of printing one hit fills the window of instructions in flight: one fetch per hit
// would wait out one walk per hit. Fetches back to back wait for their walks together.
inline constexpr std::size_t kRecordBatch = kSmall ? 2 : 8;
inline constexpr std::size_t kRecords = kSmall ? 3 : 24;
// Places ahead in a bucket, fetched by the in-place bucket split.
inline constexpr std::size_t kBucketPlaces = kSmall ? 1 : 8;

}  // namespace ahead

// Starts fetching the cache line that holds `p`, to be read soon.
inline void FetchToRead(const void* p) { __builtin_prefetch(p, 0); }
// Starts fetching the cache line that holds `p`, to be written soon.
inline void FetchToWrite(const void* p) { __builtin_prefetch(p, 1); }

// Calls `fetch(i + distance)` when that is below `n`: the step of a loop over `n` items that asks
// for an item `distance` steps ahead.
template <typename Fetch>
inline void FetchAhead(std::size_t i, std::size_t distance, std::size_t n, Fetch fetch) {
  if (i + distance < n) fetch(i + distance);
}

}  // namespace hitsweep
