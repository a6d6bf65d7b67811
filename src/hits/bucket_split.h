// Moving items into buckets in place, as an American flag sort does: the in-place pass of the
// radix sorts that lay hits out by group, order the groups and sort groups too large for the
// scratch room.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/thresholds.h"
#include "hits/look_ahead.h"

namespace hitsweep {

// Reorders the `n` items of a sequence so that their bucket numbers increase, in place: an item
// displaced from the place it takes is carried on to the next free place of its own bucket, until
// one of the bucket being filled turns up. `load(i)` gives the item at place i, `store(i, item)`
// puts one there, and `bucket_of(item)` is its bucket, below `buckets`; `fetch(i)` may start
// fetching place i (below n) from memory, which will be loaded soon. Returns where each bucket
// ends. The order within a bucket is not kept.
template <typename Load, typename Store, typename BucketOf, typename Fetch>
std::vector<std::size_t> SplitIntoBuckets(std::size_t n, std::size_t buckets, Load load,
                                          Store store, BucketOf bucket_of, Fetch fetch) {
  // Each carried item goes to the next free place of its bucket, which depends on the item
  // before: with more buckets than the cache holds places of, every step would wait for memory.
  // The places a little ahead in a bucket are asked for when it is visited.
  std::vector<std::size_t> next(buckets, 0);
  std::vector<std::size_t> stop(buckets, 0);
  for (std::size_t i = 0; i < n; ++i) ++stop[bucket_of(load(i))];
  std::size_t place = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    next[b] = place;
    place += stop[b];
    stop[b] = place;
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    while (next[b] < stop[b]) {
      const std::size_t i = next[b];
      auto carried = load(i);
      if (bucket_of(carried) == b) {
        ++next[b];
        continue;
      }
      do {
        const std::size_t to = bucket_of(carried);
        std::size_t j = next[to]++;
        fetch(std::min(j + ahead::kBucketPlaces, n - 1));
        while (bucket_of(load(j)) == to) j = next[to]++;
        auto displaced = load(j);
        store(j, carried);
        carried = displaced;
      } while (bucket_of(carried) != b);
      store(i, carried);
      ++next[b];
    }
  }
  return stop;
}

// One pass of a most-significant-digit radix sort, in place: moves the `n` items into buckets by
// the top `digit_bits` of the `bits` low bits of `key(item)` (by all of them when there are no
// more), and hands each bucket to `then(first, count, low_bits)`, where `low_bits` is the number
// of bits below those split on, left for the bucket's own passes. `load`, `store` and `fetch` are
// as for SplitIntoBuckets.
template <typename Load, typename Store, typename Key, typename Fetch, typename Then>
void SplitByTopBits(std::size_t n, int bits, int digit_bits, Load load, Store store, Key key,
                    Fetch fetch, Then then) {
  const int shift = bits > digit_bits ? bits - digit_bits : 0;
  const std::size_t buckets = std::size_t{1} << (bits - shift);
  const std::vector<std::size_t> stop = SplitIntoBuckets(
      n, buckets, load, store,
      [=](const auto& item) {
        return static_cast<std::size_t>(key(item) >> shift) & (buckets - 1);
      },
      fetch);
  std::size_t first = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    then(first, stop[b] - first, shift);
    first = stop[b];
  }
}

}  // namespace hitsweep
