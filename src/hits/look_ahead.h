// Look-ahead: memory asked for some steps before it is used, so that the work in between hides
// the wait. Every look-ahead distance is here, and every fetch goes through these helpers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "base/thresholds.h"
#include "hits/table.h"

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
// Hits of a group asked for ahead of the merge of a sequence's groups in genome order.
inline constexpr std::size_t kMergedHits = kSmall ? 2 : 32;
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

// Starts fetching the texts of a group, which lie wherever in the input the group was first seen.
inline void FetchGroupText(const char* input, const PlacedGroup& placed) {
  FetchToRead(input + placed.text.sequence_at);
}

// The fetch-ahead of the records of hits read one after the other: the hits of one span (a
// cluster, a group), then those that follow it. Records are asked for ahead::kRecordBatch at a
// time, ahead::kRecords hits or more before they are read.
class RecordFetcher {
 public:
  explicit RecordFetcher(const char* input) : input_(input) {}

  // Hit `i` of `hits` is read next, and `following` are read after `hits`: asks for the records
  // that are due.
  void Before(std::size_t i, std::span<const Hit> hits, std::span<const Hit> following = {}) {
    if (fetched_ < i + ahead::kRecords) FetchBatch(hits, following);
  }
  // Hits up to `end` of `hits` are read next, from where the last call left off: asks for the
  // records that are due by then.
  void Through(std::size_t end, std::span<const Hit> hits) {
    for (; read_ < end; ++read_) Before(read_, hits);
  }
  // The `count` hits of the span are read; counting goes on from the first that follows them.
  void Done(std::size_t count) { fetched_ = fetched_ > count ? fetched_ - count : 0; }

 private:
  // Starts fetching the records of the next batch of hits, from number `fetched_` on (counting
  // `hits`, then `following`), and counts them fetched, whether or not there were that many. A
  // record of usual length spans two cache lines more often than not.
  void FetchBatch(std::span<const Hit> hits, std::span<const Hit> following) {
    const auto fetch = [this](const Hit& hit) {
      FetchToRead(input_ + hit.record.name_at);
      FetchToRead(input_ + hit.record.name_at + 63);
    };
    const std::size_t stop = fetched_ + ahead::kRecordBatch;
    for (std::size_t k = fetched_; k < std::min(stop, hits.size()); ++k) fetch(hits[k]);
    const std::size_t first = fetched_ > hits.size() ? fetched_ - hits.size() : 0;
    const std::size_t last =
        stop > hits.size() ? std::min(stop - hits.size(), following.size()) : 0;
    for (std::size_t k = first; k < last; ++k) fetch(following[k]);
    fetched_ = stop;
  }

  const char* input_;
  std::size_t fetched_ = 0;  // hits, from the span's first on, whose records are on their way
  std::size_t read_ = 0;     // the hits of the span that Through has passed
};

}  // namespace hitsweep
