// Moving items into buckets in place, as an American flag sort does: the in-place pass of the
// radix sorts that lay hits out by group and that sort groups too large for the scratch room.
#pragma once

#include <cstddef>
#include <vector>

namespace hitsweep {

// Reorders the `n` items of a sequence so that their bucket numbers increase, in place: each item
// that stands in another bucket's room is exchanged with the next item of that room that does not
// belong there. `bucket_of(i)` is the bucket (below `buckets`) of the item now at place i, and
// `exchange(i, j)` swaps the items at places i and j. Returns where each bucket ends. The order
// within a bucket is not kept.
template <typename BucketOf, typename Exchange>
std::vector<std::size_t> SplitIntoBuckets(std::size_t n, std::size_t buckets, BucketOf bucket_of,
                                          Exchange exchange) {
  std::vector<std::size_t> next(buckets, 0);
  std::vector<std::size_t> stop(buckets, 0);
  for (std::size_t i = 0; i < n; ++i) ++stop[bucket_of(i)];
  std::size_t place = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    next[b] = place;
    place += stop[b];
    stop[b] = place;
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    while (next[b] < stop[b]) {
      const std::size_t i = next[b];
      const std::size_t to = bucket_of(i);
      if (to == b) {
        ++next[b];
        continue;
      }
      std::size_t j = next[to]++;
      while (bucket_of(j) == to) j = next[to]++;
      exchange(i, j);
    }
  }
  return stop;
}

}  // namespace hitsweep
