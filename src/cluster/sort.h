// Sort: a group's hits by start, hits with equal starts in reading order. Hand-written: std::sort,
// std::stable_sort and Boost's pdqsort and spreadsort were measured against it, all slower
// (docs/performance.md).
#pragma once

#include <span>

#include "base/memory.h"
#include "hits/table.h"

namespace hitsweep {

// Sorts `hits` by `start`, and hits with equal `start` in reading order (by their record's
// `name_at`), so the result does not depend on the order they come in. `scratch` is room of any
// size; a group larger than it is first split in place by the top bits of `start`. Both are
// overwritten. Returns the sorted hits, which are either `hits` itself or the first hits.size() of
// `scratch` (sparing a copy back).
std::span<Hit> SortGroup(std::span<Hit> hits, std::span<Hit> scratch);

// Sorts the hits of every group of `table` in place, as SortGroup does, on `threads` threads, with
// scratch room of their own (see ReserveScratch) that they give back. A group too large to be left
// to one thread is split and sorted by all of them. Returns false when memory runs out, the table
// then being of no use.
bool SortGroups(HitTable& table, int threads);
// The same for groups laid out apart from a table: group `g` is hits[firsts[g], firsts[g + 1]),
// `firsts` holding one entry past the last group (and ending at hits.size()).
bool SortGroups(std::span<Hit> hits, std::span<const std::size_t> firsts, int threads);

// Makes `scratch` the room SortGroup is given for groups of up to `largest` hits out of `total`:
// as many hits as the largest group has when that is at most limits::kScratchHits or a
// 1/limits::kScratchShare share of the total, else limits::kScratchHits (larger groups are split
// first). Returns false when memory runs out.
bool ReserveScratch(BigArray<Hit>& scratch, std::size_t largest, std::size_t total);

}  // namespace hitsweep
