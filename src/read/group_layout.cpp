#include "read/group_layout.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/thresholds.h"
#include "hits/bucket_split.h"
#include "hits/look_ahead.h"

namespace hitsweep {

namespace {

using limits::kDigitBits;
using limits::kRadixThreshold;

// A group being ordered: a chunk of its texts that orders like them (`high`, then `low`), and
// its number.
struct OrderEntry {
  std::uint64_t high;
  std::uint32_t low;
  std::uint32_t id;

  friend bool operator<(const OrderEntry& a, const OrderEntry& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  }
  bool SameKey(const OrderEntry& other) const { return high == other.high && low == other.low; }
};
static_assert(sizeof(OrderEntry) == sizeof(PlacedGroup));

// Bytes of a text in one key: eight in `high`, three in `low`, whose low byte tells how many
// remain.
constexpr std::size_t kChunk = 11;
constexpr std::uint32_t kMoreThanAChunk = kChunk + 1;
// Keys from this far into the texts on, a run of equal keys is finished by comparing the texts
// themselves: texts that long and that alike are rare, and the levels of keys stay few.
constexpr std::size_t kDeepestKey = 3 * kChunk;

// Where a chunk is taken from: the sequence (part 0) or the orientation (part 1), from `offset`;
// the texts ordered by are the first `parts` (2, or 1 for groups by sequence alone).
struct ChunkAt {
  int part;
  std::size_t offset;
  int parts = 2;
};

// Eight bytes at `p` as a big-endian number: the first byte is the most significant.
std::uint64_t LoadBigEndian(const char* p) {
  const std::uint64_t word = detail::LoadWord(p);
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

// The first `n` (0 to 8) bytes of a big-endian word, the rest zero.
std::uint64_t TopBytes(std::uint64_t word, std::size_t n) {
  return n >= 8 ? word : n == 0 ? 0 : word & ~(~std::uint64_t{0} >> (8 * n));
}

// Sets the key of `entry` to the bytes of `text` from `offset` on (at least one): kChunk of them,
// big-endian, zero-filled, and in the low byte how many remain, kMoreThanAChunk standing for more
// than kChunk. Keys order like the texts, and equal keys whose low byte is below kMoreThanAChunk
// mean the texts end together. The text lies in an InputText: 16 bytes from `offset` are
// readable.
void SetChunkKey(OrderEntry& entry, std::string_view text, std::size_t offset) {
  const std::size_t remaining = text.size() - offset;
  const char* const p = text.data() + offset;
  entry.high = TopBytes(LoadBigEndian(p), std::min<std::size_t>(remaining, 8));
  const std::size_t past_high = remaining > 8 ? std::min<std::size_t>(remaining - 8, 3) : 0;
  entry.low = static_cast<std::uint32_t>(TopBytes(LoadBigEndian(p + 8), past_high) >> 32) |
              static_cast<std::uint32_t>(std::min<std::size_t>(remaining, kMoreThanAChunk));
}

std::string_view TextOf(const char* input, GroupText text, int part) {
  return part == 0 ? SequenceOf(input, text) : OrientationOf(input, text);
}

// Where the chunk after the one that gave `entry` its key is, or part `parts` when the texts
// end with it.
ChunkAt NextChunk(ChunkAt at, const OrderEntry& entry) {
  if ((entry.low & 0xff) == kMoreThanAChunk) return {at.part, at.offset + kChunk, at.parts};
  return {at.part + 1, 0, at.parts};
}

// Moves `entries` into buckets by the top kDigitBits of the bits in which `word(entry)` differs
// among them (`varying`, not 0), in place, and sorts each bucket by key.
void SortByKey(std::span<OrderEntry> entries);
template <typename Word>
void SplitByVaryingBits(std::span<OrderEntry> entries, std::uint64_t varying, Word word) {
  SplitByTopBits(
      entries.size(), 64 - std::countl_zero(varying), kDigitBits,
      [=](std::size_t i) { return entries[i]; },
      [=](std::size_t i, const OrderEntry& entry) { entries[i] = entry; }, word,
      [=](std::size_t i) { FetchToWrite(&entries[i]); },
      [=](std::size_t first, std::size_t count, int) { SortByKey(entries.subspan(first, count)); });
}

// Sorts `entries` by key, in place; equal keys come in no particular order. The buckets of one
// pass are the top bits of those in which the keys differ, so that the places being filled stay
// few enough to be in cache.
void SortByKey(std::span<OrderEntry> entries) {
  if (entries.size() < 2) return;
  if (entries.size() < kRadixThreshold) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  std::uint64_t varying_high = 0;
  std::uint64_t varying_low = 0;
  for (const OrderEntry& entry : entries) {
    varying_high |= entry.high ^ entries.front().high;
    varying_low |= entry.low ^ entries.front().low;
  }
  if (varying_high != 0) {
    SplitByVaryingBits(entries, varying_high, [](const OrderEntry& e) { return e.high; });
  } else if (varying_low != 0) {
    SplitByVaryingBits(entries, varying_low, [](const OrderEntry& e) { return e.low; });
  }
}

// Orders groups by their texts from `at` on, each text compared whole: the last resort for runs
// of groups whose texts agree far into them. Marks in `same` (when given) the entries whose texts
// equal the one's before.
void SortByTexts(const char* input, std::span<const GroupText> texts, std::span<OrderEntry> entries,
                 ChunkAt at, std::span<std::uint8_t> same) {
  const auto rest = [&](const OrderEntry& entry, int part) {
    const std::string_view text = TextOf(input, texts[entry.id], part);
    return part == at.part ? text.substr(at.offset) : text;
  };
  const auto order = [&](const OrderEntry& a, const OrderEntry& b) {
    for (int part = at.part; part < at.parts; ++part) {
      const int order = rest(a, part).compare(rest(b, part));
      if (order != 0) return order;
    }
    return 0;
  };
  std::sort(entries.begin(), entries.end(),
            [&](const OrderEntry& a, const OrderEntry& b) { return order(a, b) < 0; });
  if (same.empty()) return;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (order(entries[i - 1], entries[i]) == 0) same[i] = 1;
  }
}

void SortFrom(const char* input, std::span<const GroupText> texts, std::span<OrderEntry> entries,
              ChunkAt at, std::span<std::uint8_t> same);

// Sets the key of each of `entries` to its texts' chunk at `at`. The groups' texts lie all over the
// input: they are asked for some entries ahead, first where the group's texts are, then the
// texts themselves.
void SetKeys(const char* input, std::span<const GroupText> texts, std::span<OrderEntry> entries,
             ChunkAt at) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FetchAhead(i, 2 * ahead::kGroups, entries.size(),
               [&](std::size_t k) { FetchToRead(&texts[entries[k].id]); });
    FetchAhead(i, ahead::kGroups, entries.size(), [&](std::size_t k) {
      FetchToRead(input + texts[entries[k].id].sequence_at + at.offset);
    });
    SetChunkKey(entries[i], TextOf(input, texts[entries[i].id], at.part), at.offset);
  }
}

// For `entries` sorted by their keys at `at`: puts each run of equal keys in order by the texts
// that follow. A run whose texts end with the key is of equal texts: all but its first are marked
// in `same` (when given).
void OrderRuns(const char* input, std::span<const GroupText> texts, std::span<OrderEntry> entries,
               ChunkAt at, std::span<std::uint8_t> same) {
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    while (j < entries.size() && entries[j].SameKey(entries[i])) ++j;
    const ChunkAt next = NextChunk(at, entries[i]);
    if (j - i > 1) {
      if (next.part < at.parts) {
        SortFrom(input, texts, entries.subspan(i, j - i), next,
                 same.empty() ? same : same.subspan(i, j - i));
      } else if (!same.empty()) {
        std::fill(same.begin() + static_cast<std::ptrdiff_t>(i + 1),
                  same.begin() + static_cast<std::ptrdiff_t>(j), std::uint8_t{1});
      }
    }
    i = j;
  }
}

// Puts `entries` in walk order, given that their texts agree before `at`.
void SortFrom(const char* input, std::span<const GroupText> texts, std::span<OrderEntry> entries,
              ChunkAt at, std::span<std::uint8_t> same) {
  if (at.offset >= kDeepestKey) {
    SortByTexts(input, texts, entries, at, same);
    return;
  }
  SetKeys(input, texts, entries, at);
  SortByKey(entries);
  OrderRuns(input, texts, entries, at, same);
}

// SortFrom on `threads` threads: the keys set in parallel, the entries split once by the top bits
// in which their keys differ, the parts ordered in parallel.
void SortFromOnThreads(const char* input, std::span<const GroupText> texts,
                       std::span<OrderEntry> entries, ChunkAt at, std::span<std::uint8_t> same,
                       int threads) {
  if (threads == 1 || entries.size() < kRadixThreshold || at.offset >= kDeepestKey) {
    SortFrom(input, texts, entries, at, same);
    return;
  }
  const std::size_t n = entries.size();
  const std::size_t step =
      (n + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
#pragma omp parallel for schedule(static, 1) num_threads(threads)
  for (std::size_t from = 0; from < n; from += step) {
    SetKeys(input, texts, entries.subspan(from, std::min(step, n - from)), at);
  }
  std::uint64_t varying_high = 0;
  std::uint64_t varying_low = 0;
  const OrderEntry first = entries.front();
#pragma omp parallel for schedule(static) num_threads(threads) \
    reduction(|                                                \
              : varying_high, varying_low)
  for (std::size_t i = 0; i < n; ++i) {
    varying_high |= entries[i].high ^ first.high;
    varying_low |= entries[i].low ^ first.low;
  }
  if (varying_high == 0 && varying_low == 0) {
    // One key for all: the order is in the chunks that follow, or all texts are equal.
    const ChunkAt next = NextChunk(at, entries.front());
    if (next.part < at.parts) {
      SortFromOnThreads(input, texts, entries, next, same, threads);
    } else if (!same.empty()) {
      std::fill(same.begin() + 1, same.end(), std::uint8_t{1});
    }
    return;
  }
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  const auto collect = [&parts](std::size_t first, std::size_t count, int) {
    if (count > 0) parts.emplace_back(first, count);
  };
  const auto split = [&](std::uint64_t varying, auto word) {
    SplitByTopBits(
        n, 64 - std::countl_zero(varying), kDigitBits, [=](std::size_t i) { return entries[i]; },
        [=](std::size_t i, const OrderEntry& entry) { entries[i] = entry; }, word,
        [=](std::size_t i) { FetchToWrite(&entries[i]); }, collect);
  };
  if (varying_high != 0) {
    split(varying_high, [](const OrderEntry& e) { return e.high; });
  } else {
    split(varying_low, [](const OrderEntry& e) { return e.low; });
  }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto [first, count] = parts[p];
    const std::span<OrderEntry> part = entries.subspan(first, count);
    SortByKey(part);
    OrderRuns(input, texts, part, at, same.empty() ? same : same.subspan(first, count));
  }
}

// Puts `entries`, one for each group of `texts`, in walk order, on `threads` threads, by their
// sequences alone when `by_sequence`. Marks in `same` (when given) the entries whose texts equal
// the one's before.
void SortForWalk(const char* input, std::span<const GroupText> texts, std::span<OrderEntry> entries,
                 int threads, bool by_sequence, std::span<std::uint8_t> same = {}) {
  for (std::size_t id = 0; id < entries.size(); ++id) {
    entries[id].id = static_cast<std::uint32_t>(id);
  }
  SortFromOnThreads(input, texts, entries, {0, 0, by_sequence ? 1 : 2}, same, threads);
}

// Bits needed to write every rank below `groups`.
int RankBits(std::size_t groups) {
  int bits = 0;
  while ((std::size_t{1} << bits) < groups) ++bits;
  return bits;
}

// Moves hits[0, n) and their group ranks alongside so that ranks come out in increasing order,
// in place. The buckets of one pass are the top kDigitBits of the `bits` low bits of the rank, so
// that the places being filled stay few enough to be in cache; the rest of the bits are sorted
// bucket by bucket.
void PartitionByGroup(Hit* hits, std::uint32_t* ranks, std::size_t n, int bits) {
  if (n < 2 || bits <= 0) return;
  struct Item {
    Hit hit;
    std::uint32_t rank;
  };
  SplitByTopBits(
      n, bits, kDigitBits,
      [=](std::size_t i) {
        return Item{hits[i], ranks[i]};
      },
      [=](std::size_t i, const Item& item) {
        hits[i] = item.hit;
        ranks[i] = item.rank;
      },
      [](const Item& item) { return item.rank; },
      [=](std::size_t i) {
        FetchToWrite(hits + i);
        FetchToWrite(ranks + i);
      },
      [=](std::size_t first, std::size_t count, int low_bits) {
        PartitionByGroup(hits + first, ranks + first, count, low_bits);
      });
}

// Turns the ordered entries, in place, into the placed groups (hits not yet counted), and gives
// each group number its rank in walk order.
void PlaceInWalkOrder(std::span<const GroupText> texts, BigArray<PlacedGroup>& placed,
                      BigArray<std::uint32_t>& rank) {
  const std::size_t n = texts.size();
  const auto entry = [&placed](std::size_t r) { return std::bit_cast<OrderEntry>(placed[r]); };
  for (std::size_t r = 0; r < n; ++r) {
    FetchAhead(r, ahead::kGroups, n, [&](std::size_t k) {
      FetchToRead(&texts[entry(k).id]);
      FetchToWrite(&rank[entry(k).id]);
    });
    const std::uint32_t id = entry(r).id;
    rank[id] = static_cast<std::uint32_t>(r);
    placed[r] = PlacedGroup{texts[id], 0};
  }
}

// Moves the hits of every chunk, and their ranks (`ranks`), into `hits` and `hit_ranks` so that the
// top bits of the ranks (below 2^rank_bits) increase; the chunks' arrays are let go as they are
// emptied. Returns where each bucket of top bits begins (and one past the last), and the number
// of low bits each bucket is still to be split on.
std::vector<std::size_t> ScatterByTopBits(std::vector<ChunkGroups>& chunks, int rank_bits,
                                          BigArray<Hit>& hits, BigArray<std::uint32_t>& hit_ranks,
                                          int& low_bits, int threads) {
  low_bits = rank_bits > kDigitBits ? rank_bits - kDigitBits : 0;
  const std::size_t buckets = std::size_t{1} << (rank_bits - low_bits);
  const int shift = low_bits;
  std::vector<std::vector<std::size_t>> next(chunks.size(), std::vector<std::size_t>(buckets));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    for (const std::uint32_t rank : chunks[c].group_of) ++next[c][rank >> shift];
  }
  std::vector<std::size_t> starts(buckets + 1);
  std::size_t place = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    starts[b] = place;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      const std::size_t count = next[c][b];
      next[c][b] = place;
      place += count;
    }
  }
  starts[buckets] = place;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    std::vector<std::size_t>& to = next[c];
    const BigArray<Hit>& from = chunks[c].hits;
    const BigArray<std::uint32_t>& ranks = chunks[c].group_of;
    for (std::size_t i = 0; i < from.size(); ++i) {
      const std::size_t j = to[ranks[i] >> shift]++;
      hits[j] = from[i];
      hit_ranks[j] = ranks[i];
    }
    chunks[c] = ChunkGroups{};
  }
  return starts;
}

}  // namespace

bool LayOutChunkGroups(const char* input, std::vector<ChunkGroups>& chunks,
                       std::uint32_t most_groups, BigArray<Hit>& hits,
                       BigArray<PlacedGroup>& placed, std::size_t& beyond_the_most, int threads,
                       bool by_sequence) {
  beyond_the_most = SIZE_MAX;
  // All the chunks' groups, one after the other; equal pairs are found by putting them in order.
  std::vector<std::size_t> base(chunks.size() + 1, 0);
  for (std::size_t c = 0; c < chunks.size(); ++c) base[c + 1] = base[c] + chunks[c].texts.size();
  const std::size_t all = base.back();
  std::size_t total_hits = 0;
  for (const ChunkGroups& chunk : chunks) total_hits += chunk.hits.size();
  BigArray<GroupText> texts;
  if (!texts.resize(all)) return false;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    std::copy(chunks[c].texts.begin(), chunks[c].texts.end(), texts.begin() + base[c]);
    chunks[c].texts = BigArray<GroupText>{};
  }
  BigArray<OrderEntry> entries;
  BigArray<std::uint8_t> same;  // its first room is zero
  if (!entries.reserve(all + 1) || !entries.resize(all) || !same.resize(all)) return false;
  SortForWalk(input, texts, entries, threads, by_sequence, same);
  // Ranks: a new one wherever the texts change.
  std::uint32_t distinct = 0;
  for (std::size_t r = 0; r < all; ++r) {
    if (same[r] == 0) ++distinct;
    entries[r].low = distinct - 1;  // the key is spent
  }
  if (distinct > most_groups) {
    // The pair that came after the most that can be told apart, in reading order: the groups'
    // first records, each a chunk's first of its group, the least of a run of equal texts.
    std::vector<std::size_t> firsts;
    firsts.reserve(distinct);
    for (std::size_t r = 0; r < all; ++r) {
      const std::size_t at = texts[entries[r].id].sequence_at;
      if (same[r] == 0) {
        firsts.push_back(at);
      } else {
        firsts.back() = std::min(firsts.back(), at);
      }
    }
    std::nth_element(firsts.begin(), firsts.begin() + most_groups, firsts.end());
    beyond_the_most = firsts[most_groups];
    return true;
  }
  {
    BigArray<std::uint32_t> rank;
    if (!rank.resize(all)) return false;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::size_t r = 0; r < all; ++r) rank[entries[r].id] = entries[r].low;
    // The entries become the placed groups, in place (each read before a group is put at its
    // place or before it): the first entry of each rank is its group's.
    placed = std::move(entries).Recast<PlacedGroup>();
    std::size_t g = 0;
    for (std::size_t r = 0; r < all; ++r) {
      if (same[r] == 0) {
        const GroupText text = texts[std::bit_cast<OrderEntry>(placed[r]).id];
        placed[g++] = PlacedGroup{text, 0};
      }
    }
    (void)placed.resize(distinct);
    texts = BigArray<GroupText>{};
    same = BigArray<std::uint8_t>{};
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      for (std::uint32_t& group : chunks[c].group_of) group = rank[base[c] + group];
    }
  }
  BigArray<std::uint32_t> hit_ranks;
  if (!hits.resize(total_hits) || !hit_ranks.resize(total_hits)) return false;
  int low_bits = 0;
  const std::vector<std::size_t> starts =
      ScatterByTopBits(chunks, RankBits(distinct), hits, hit_ranks, low_bits, threads);
  if (low_bits > 0) {
    const std::size_t buckets = starts.size() - 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t b = 0; b < buckets; ++b) {
      PartitionByGroup(hits.data() + starts[b], hit_ranks.data() + starts[b],
                       starts[b + 1] - starts[b], low_bits);
    }
  }
  // The ranks now increase along the hits: each group begins where its rank first appears.
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::size_t i = 0; i < total_hits; ++i) {
    if (i == 0 || hit_ranks[i] != hit_ranks[i - 1]) placed[hit_ranks[i]].first = i;
  }
  placed.push_back(PlacedGroup{GroupText{}, total_hits});
  return true;
}

bool LayOutGroups(const char* input, BigArray<GroupText>& texts, BigArray<std::uint32_t>& group_of,
                  BigArray<Hit>& hits, BigArray<PlacedGroup>& placed, PageBlock spare,
                  bool by_sequence) {
  const std::size_t n = texts.size();
  {
    BigArray<OrderEntry> entries(std::move(spare));
    // One more than the groups: the placed groups end with an entry past the last.
    if (!entries.reserve(n + 1) || !entries.resize(n)) return false;
    // The groups of a text read as one chunk, on one thread; LayOutChunkGroups lays out several.
    SortForWalk(input, texts, entries, 1, by_sequence);
    placed = std::move(entries).Recast<PlacedGroup>();
  }
  {
    BigArray<std::uint32_t> rank;
    if (!rank.resize(n)) return false;
    PlaceInWalkOrder(texts, placed, rank);
    texts = BigArray<GroupText>{};
    for (std::size_t i = 0; i < group_of.size(); ++i) {
      FetchAhead(i, ahead::kGroups, group_of.size(),
                 [&](std::size_t k) { FetchToRead(&rank[group_of[k]]); });
      group_of[i] = rank[group_of[i]];
    }
  }
  PartitionByGroup(hits.data(), group_of.data(), hits.size(), RankBits(n));
  // The ranks now increase along the hits: each group begins where its rank first appears.
  for (std::size_t i = 0; i < group_of.size(); ++i) {
    if (i == 0 || group_of[i] != group_of[i - 1]) placed[group_of[i]].first = i;
  }
  placed.push_back(PlacedGroup{GroupText{}, hits.size()});
  group_of = BigArray<std::uint32_t>{};
  return true;
}

}  // namespace hitsweep
