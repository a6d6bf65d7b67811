#include "cluster/sort.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>
#include <vector>

#include "base/thresholds.h"
#include "hits/bucket_split.h"
#include "hits/look_ahead.h"

namespace hitsweep {

namespace {

using limits::kDigitBits;
using limits::kRadixThreshold;
// A record's `name_at` grows with the reading order, so ordering ties by it gives reading order,
// whatever order the hits of a group come in. An object rather than a function, so that the sorts
// inline the comparison instead of calling through a pointer.
struct ReadFirstOrder {
  bool operator()(const Hit& a, const Hit& b) const {
    return a.start != b.start ? a.start < b.start : a.record.name_at < b.record.name_at;
  }
};
constexpr ReadFirstOrder ReadFirst;

// The bits of `start` in which some of `hits` differ from the first.
std::uint64_t VaryingBits(std::span<const Hit> hits) {
  std::uint64_t varying = 0;
  const std::uint64_t first = hits.front().start;
  for (const Hit& hit : hits) varying |= hit.start ^ first;
  return varying;
}

// Least-significant-digit radix sort on the `varying` bits of `start` (not 0); each pass is
// stable, so the whole is. The passes go back and forth between the two spans; returns the one
// the last pass wrote.
std::span<Hit> RadixSort(std::span<Hit> hits, std::span<Hit> scratch, std::uint64_t varying) {
  const int low = std::countr_zero(varying);
  const int span_bits = 64 - std::countl_zero(varying) - low;
  const int passes = (span_bits + kDigitBits - 1) / kDigitBits;
  const int width = (span_bits + passes - 1) / passes;
  const std::size_t buckets = std::size_t{1} << width;
  const std::uint64_t mask = buckets - 1;

  std::vector<std::size_t> counts(static_cast<std::size_t>(passes) * buckets, 0);
  for (const Hit& hit : hits) {
    const std::uint64_t key = hit.start >> low;
    for (int pass = 0; pass < passes; ++pass) {
      ++counts[static_cast<std::size_t>(pass) * buckets + ((key >> (pass * width)) & mask)];
    }
  }
  Hit* from = hits.data();
  Hit* to = scratch.data();
  for (int pass = 0; pass < passes; ++pass) {
    std::size_t* const count = counts.data() + static_cast<std::size_t>(pass) * buckets;
    std::size_t next = 0;
    for (std::size_t digit = 0; digit < buckets; ++digit) {
      const std::size_t here = count[digit];
      count[digit] = next;
      next += here;
    }
    const int shift = low + pass * width;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      to[count[(from[i].start >> shift) & mask]++] = from[i];
    }
    std::swap(from, to);
  }
  return {from, hits.size()};
}

// After a sort by `start` alone, puts each run of equal starts into reading order.
void OrderTies(std::span<Hit> hits) {
  for (std::size_t i = 0; i + 1 < hits.size();) {
    std::size_t j = i + 1;
    while (j < hits.size() && hits[j].start == hits[i].start) ++j;
    if (j - i > 1)
      std::sort(hits.begin() + static_cast<std::ptrdiff_t>(i),
                hits.begin() + static_cast<std::ptrdiff_t>(j), ReadFirst);
    i = j;
  }
}

// Moves `hits` into buckets by the top `digit_bits` of the `bits` low bits of `start`, in place,
// and hands each bucket to `then`.
template <typename Then>
void SplitHitsByTopBits(std::span<Hit> hits, int bits, int digit_bits, Then then) {
  SplitByTopBits(
      hits.size(), bits, digit_bits, [=](std::size_t i) { return hits[i]; },
      [=](std::size_t i, const Hit& hit) { hits[i] = hit; },
      [](const Hit& hit) { return hit.start; }, [=](std::size_t i) { FetchToWrite(&hits[i]); },
      [&](std::size_t first, std::size_t count, int) { then(hits.subspan(first, count)); });
}

}  // namespace

std::span<Hit> SortGroup(std::span<Hit> hits, std::span<Hit> scratch) {
  if (std::is_sorted(hits.begin(), hits.end(), ReadFirst)) return hits;
  if (hits.size() < kRadixThreshold) {
    std::sort(hits.begin(), hits.end(), ReadFirst);
    return hits;
  }
  const std::uint64_t varying = VaryingBits(hits);
  if (varying == 0) {  // one start for all: only reading order to restore
    std::sort(hits.begin(), hits.end(), ReadFirst);
    return hits;
  }
  if (hits.size() <= scratch.size()) {
    const std::span<Hit> sorted = RadixSort(hits, scratch, varying);
    OrderTies(sorted);
    return sorted;
  }
  // A group too large for the scratch room (and for the cache, where passes over the whole of it
  // would go to memory and back) is first split in place by its top bits; the buckets are sorted
  // one by one, each put back in its place.
  const int bits = 64 - std::countl_zero(varying);
  // Buckets of about a quarter of the scratch room each, when the starts are spread evenly:
  // few enough to be radix sorted, not so small that each is left to a comparison sort.
  const std::size_t wanted = 4 * hits.size() / std::max<std::size_t>(scratch.size(), 1);
  const int digit_bits = std::clamp(static_cast<int>(std::bit_width(wanted - 1)), 1, kDigitBits);
  SplitHitsByTopBits(hits, bits, digit_bits, [scratch](std::span<Hit> bucket) {
    if (bucket.empty()) return;
    const std::span<Hit> sorted = SortGroup(bucket, scratch);
    if (sorted.data() != bucket.data()) std::copy(sorted.begin(), sorted.end(), bucket.begin());
  });
  return hits;
}

namespace {

// Sorts `hits` in place with `scratch`.
void SortInPlace(std::span<Hit> hits, std::span<Hit> scratch) {
  const std::span<Hit> sorted = SortGroup(hits, scratch);
  if (sorted.data() != hits.data()) std::copy(sorted.begin(), sorted.end(), hits.begin());
}

// Scratch room for each thread, reserved by the thread that first asks for it.
class ThreadScratch {
 public:
  ThreadScratch(int threads, std::size_t largest, std::size_t total)
      : room_(static_cast<std::size_t>(threads)), largest_(largest), total_(total) {}

  // Sorts `hits` in place with the calling thread's room. Nothing may leave a thread of a loop
  // but by its end: memory that runs out is kept for failed().
  void Sort(std::span<Hit> hits) {
    if (failed()) return;
    BigArray<Hit>& room = room_[static_cast<std::size_t>(omp_get_thread_num())];
    try {
      if (room.size() == 0 && largest_ > 0 && !ReserveScratch(room, largest_, total_)) {
        throw std::bad_alloc();
      }
      SortInPlace(hits, room);
    } catch (const std::bad_alloc&) {
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  std::vector<BigArray<Hit>> room_;
  std::size_t largest_;
  std::size_t total_;
  std::atomic<bool> failed_{false};
};

// Sorts a group too large to be left to one thread among others: split in place by the top bits
// of its starts, the buckets sorted by all threads.
void SortLargeGroup(std::span<Hit> hits, int threads, ThreadScratch& scratch) {
  if (std::is_sorted(hits.begin(), hits.end(), ReadFirst)) return;
  const std::uint64_t varying = VaryingBits(hits);
  if (varying == 0) {
    std::sort(hits.begin(), hits.end(), ReadFirst);
    return;
  }
  std::vector<std::span<Hit>> buckets;
  const int digit_bits =
      std::min(kDigitBits, static_cast<int>(std::bit_width(16u * static_cast<unsigned>(threads))));
  SplitHitsByTopBits(hits, 64 - std::countl_zero(varying), digit_bits,
                     [&buckets](std::span<Hit> bucket) {
                       if (bucket.size() > 1) buckets.push_back(bucket);
                     });
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    scratch.Sort(buckets[b]);
  }
}

}  // namespace

namespace {

// SortGroups over any layout of groups: `hits_of(g)` is the span of group `g` of `groups`, the
// groups together holding `total` hits.
template <typename HitsOf>
bool SortEveryGroup(std::size_t total, std::size_t groups, const HitsOf& hits_of, int threads) {
  // A group of more than a share of the hits would keep one thread busy while the others wait:
  // such groups are sorted one after the other, each by all threads.
  const std::size_t large = threads > 1 ? total / (2 * static_cast<std::size_t>(threads)) : total;
  std::size_t largest = 0;
  std::vector<std::size_t> large_groups;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t size = hits_of(g).size();
    if (size > large && size >= limits::kRadixThreshold) {
      large_groups.push_back(g);
    } else {
      largest = std::max(largest, size);
    }
  }
  try {
    // The groups in runs of about an 8T-th of the hits each, shared out one run at a time.
    std::vector<std::size_t> runs{0};
    const std::size_t run_hits = total / (8 * static_cast<std::size_t>(threads)) + 1;
    for (std::size_t g = 0, hits = 0; g < groups; ++g) {
      hits += hits_of(g).size();
      if (hits >= run_hits || g + 1 == groups) {
        runs.push_back(g + 1);
        hits = 0;
      }
    }
    ThreadScratch scratch(threads, largest, total);
    const std::size_t run_count = runs.size() - 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t r = 0; r < run_count; ++r) {
      for (std::size_t g = runs[r]; g < runs[r + 1]; ++g) {
        const std::span<Hit> hits = hits_of(g);
        if (hits.size() < 2 || (hits.size() > large && hits.size() >= limits::kRadixThreshold)) {
          continue;
        }
        scratch.Sort(hits);
      }
    }
    if (!large_groups.empty()) {
      ThreadScratch bucket_scratch(threads, limits::kScratchHits, total);
      for (const std::size_t g : large_groups) {
        SortLargeGroup(hits_of(g), threads, bucket_scratch);
      }
      if (bucket_scratch.failed()) return false;
    }
    return !scratch.failed();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool SortGroups(HitTable& table, int threads) {
  return SortEveryGroup(
      table.hits.size(), table.group_count(), [&table](std::size_t g) { return table.HitsOf(g); },
      threads);
}

bool SortGroups(std::span<Hit> hits, std::span<const std::size_t> firsts, int threads) {
  const std::size_t groups = firsts.empty() ? 0 : firsts.size() - 1;
  return SortEveryGroup(
      hits.size(), groups,
      [hits, firsts](std::size_t g) { return hits.subspan(firsts[g], firsts[g + 1] - firsts[g]); },
      threads);
}

bool ReserveScratch(BigArray<Hit>& scratch, std::size_t largest, std::size_t total) {
  // Splitting a group first costs a pass over it in place; room for the whole of the largest
  // group is cheaper as long as that room is a small share of what the hits take anyway.
  const bool small_share = largest <= total / limits::kScratchShare;
  return scratch.resize(small_share ? largest : std::min(largest, limits::kScratchHits));
}

}  // namespace hitsweep
