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

namespace detail {

// Moves the items of places [next[b], stop[b]) of every bucket b, which together hold every
// item that is not yet in its bucket's places, so that each is in its bucket's: an item displaced
// from the place it takes is carried on to the next free place of its own bucket, until one of
// the bucket being filled turns up. Leaves next[b] at stop[b].
template <typename Load, typename Store, typename BucketOf, typename Fetch>
void SettleBuckets(std::size_t n, std::vector<std::size_t>& next,
                   const std::vector<std::size_t>& stop, Load load, Store store, BucketOf bucket_of,
                   Fetch fetch) {
  // Each carried item goes to the next free place of its bucket, which depends on the item
  // before: with more buckets than the cache holds places of, every step would wait for memory.
  // The places a little ahead in a bucket are asked for when it is visited.
  for (std::size_t b = 0; b < next.size(); ++b) {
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
}

// SettleBuckets within one thread's stripes: bucket b's stripe is places [next[b], end[b]), and
// an item is carried only into the stripes. An item whose bucket's stripe is full is put at the
// end of the stripe it came from, which ends before it from then on. Leaves each stripe holding
// items of its bucket before next[b] and, from there (end[b] as well), items of other buckets.
template <typename Load, typename Store, typename BucketOf>
void SettleWithin(std::vector<std::size_t>& next, std::vector<std::size_t>& end, Load load,
                  Store store, BucketOf bucket_of) {
  for (std::size_t b = 0; b < next.size(); ++b) {
    while (next[b] < end[b]) {
      const std::size_t hole = next[b];
      auto carried = load(hole);
      std::size_t to = bucket_of(carried);
      while (to != b) {
        while (next[to] < end[to] && bucket_of(load(next[to])) == to) ++next[to];
        if (next[to] == end[to]) break;
        auto displaced = load(next[to]);
        store(next[to]++, carried);
        carried = displaced;
        to = bucket_of(carried);
      }
      if (to == b) {
        store(hole, carried);
        ++next[b];
        continue;
      }
      // No room for it in this thread's stripes: it waits at the end of this one, and the item
      // there, not yet looked at, takes the hole.
      const std::size_t last = --end[b];
      if (last != hole) store(hole, load(last));
      store(last, carried);
    }
  }
}

// Moves the items of bucket `b` among places [from, stop) before the others, in place. Returns
// where the others begin.
template <typename Load, typename Store, typename BucketOf>
std::size_t HomeFirst(std::size_t from, std::size_t stop, std::size_t b, Load load, Store store,
                      BucketOf bucket_of) {
  std::size_t i = from;
  std::size_t j = stop;
  while (true) {
    while (i < j && bucket_of(load(i)) == b) ++i;
    while (i < j && bucket_of(load(j - 1)) != b) --j;
    if (i >= j) return i;
    auto item = load(i);
    store(i, load(j - 1));
    store(j - 1, item);
    ++i;
    --j;
  }
}

}  // namespace detail

// Reorders the `n` items of a sequence so that their bucket numbers increase, in place: an item
// displaced from the place it takes is carried on to the next free place of its own bucket, until
// one of the bucket being filled turns up. `load(i)` gives the item at place i, `store(i, item)`
// puts one there, and `bucket_of(item)` is its bucket, below `buckets`; `fetch(i)` may start
// fetching place i (below n) from memory, which will be loaded soon. Returns where each bucket
// ends. The order within a bucket is not kept.
template <typename Load, typename Store, typename BucketOf, typename Fetch>
std::vector<std::size_t> SplitIntoBuckets(std::size_t n, std::size_t buckets, Load load,
                                          Store store, BucketOf bucket_of, Fetch fetch) {
  std::vector<std::size_t> next(buckets, 0);
  std::vector<std::size_t> stop(buckets, 0);
  for (std::size_t i = 0; i < n; ++i) ++stop[bucket_of(load(i))];
  std::size_t place = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    next[b] = place;
    place += stop[b];
    stop[b] = place;
  }
  detail::SettleBuckets(n, next, stop, load, store, bucket_of, fetch);
  return stop;
}

// SplitIntoBuckets on `threads` threads, to the same end (the order within a bucket is another,
// and the same for every run with as many threads). Each round gives every thread a stripe of
// what is left of each bucket's places and settles the items within its stripes alone; an item
// whose bucket has no room left in the thread's stripes stays at the end of its stripe, and those
// are moved behind the settled items of each bucket before the next round. When a round settles
// too few, or few are left, the rest is settled on one thread.
template <typename Load, typename Store, typename BucketOf, typename Fetch>
std::vector<std::size_t> SplitIntoBucketsOnThreads(std::size_t n, std::size_t buckets, Load load,
                                                   Store store, BucketOf bucket_of, Fetch fetch,
                                                   int threads) {
  const auto parts = static_cast<std::size_t>(std::max(threads, 1));
  const auto part_begin = [&](std::size_t from, std::size_t count, std::size_t t) {
    return from + count * t / parts;
  };
  std::vector<std::vector<std::size_t>> counts(parts, std::vector<std::size_t>(buckets, 0));
#pragma omp parallel for schedule(static, 1) num_threads(threads)
  for (std::size_t t = 0; t < parts; ++t) {
    for (std::size_t i = part_begin(0, n, t); i < part_begin(0, n, t + 1); ++i) {
      ++counts[t][bucket_of(load(i))];
    }
  }
  std::vector<std::size_t> head(buckets, 0);  // places before it hold items of the bucket
  std::vector<std::size_t> stop(buckets, 0);
  std::size_t place = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    head[b] = place;
    for (std::size_t t = 0; t < parts; ++t) place += counts[t][b];
    stop[b] = place;
  }
  std::size_t unsettled = n;
  std::vector<std::vector<std::size_t>> next(parts, std::vector<std::size_t>(buckets));
  std::vector<std::vector<std::size_t>> end(parts, std::vector<std::size_t>(buckets));
  while (parts > 1 && unsettled >= limits::kRadixThreshold) {
#pragma omp parallel for schedule(static, 1) num_threads(threads)
    for (std::size_t t = 0; t < parts; ++t) {
      for (std::size_t b = 0; b < buckets; ++b) {
        next[t][b] = part_begin(head[b], stop[b] - head[b], t);
        end[t][b] = part_begin(head[b], stop[b] - head[b], t + 1);
      }
      detail::SettleWithin(next[t], end[t], load, store, bucket_of);
    }
    std::size_t settled = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) reduction(+ : settled)
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::size_t home = detail::HomeFirst(head[b], stop[b], b, load, store, bucket_of);
      settled += home - head[b];
      head[b] = home;
    }
    const bool enough = settled >= unsettled / 4;
    unsettled -= settled;
    if (!enough) break;
  }
  detail::SettleBuckets(n, head, stop, load, store, bucket_of, fetch);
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

// SplitByTopBits with the split on `threads` threads (SplitIntoBucketsOnThreads); the buckets
// are handed to `then` one after another.
template <typename Load, typename Store, typename Key, typename Fetch, typename Then>
void SplitByTopBitsOnThreads(std::size_t n, int bits, int digit_bits, Load load, Store store,
                             Key key, Fetch fetch, Then then, int threads) {
  const int shift = bits > digit_bits ? bits - digit_bits : 0;
  const std::size_t buckets = std::size_t{1} << (bits - shift);
  const std::vector<std::size_t> stop = SplitIntoBucketsOnThreads(
      n, buckets, load, store,
      [=](const auto& item) {
        return static_cast<std::size_t>(key(item) >> shift) & (buckets - 1);
      },
      fetch, threads);
  std::size_t first = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    then(first, stop[b] - first, shift);
    first = stop[b];
  }
}

}  // namespace hitsweep
