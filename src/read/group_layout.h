// Group layout: puts the groups in walk order (by sequence, then by orientation) and moves the
// hits, in place, so that each group's hits are contiguous. The walk order is hand-written:
// std::sort of the groups' texts was measured against it, slower and larger with many groups
// (docs/performance.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/memory.h"
#include "hits/table.h"

namespace hitsweep {

// Orders the groups of `texts` (numbered as `group_of` numbers them; texts in `input`) for the
// walk: by sequence, then by orientation, both in byte-wise order, a text that is a prefix of
// another coming first. Moves `hits` (whose groups `group_of` gives, one for one) in place so that
// each group's hits are contiguous and the groups follow in walk order; the order of hits within
// a group is not kept. Fills `placed` with the groups in walk order and an entry past the last.
// `texts` and `group_of` are used up;
// `spare` is memory of any size (or none) to use first. With `by_sequence` the groups are told
// apart and ordered by their sequences alone. Returns false when memory runs out, the arrays then
// being of no use.
bool LayOutGroups(const char* input, BigArray<GroupText>& texts, BigArray<std::uint32_t>& group_of,
                  BigArray<Hit>& hits, BigArray<PlacedGroup>& placed, PageBlock spare,
                  bool by_sequence = false);

// What one chunk of the input read: the texts of its groups, numbered as they were first seen in
// it, its hits, and the group of each.
struct ChunkGroups {
  BigArray<GroupText> texts;
  BigArray<Hit> hits;
  BigArray<std::uint32_t> group_of;
};

// LayOutGroups for the groups of several chunks, on `threads` threads: a group of one chunk and a
// group of another with the same pair are one group. Fills `hits` with the chunks' hits laid out
// group by group (the chunks are used up) and `placed` with the groups in walk order and an entry
// past the last. When there are more than `most_groups` groups, lays nothing out and sets
// `beyond_the_most` to where the sequence of the first record of the group after the most lies in
// the input (the groups counted in reading order), SIZE_MAX otherwise. Returns false when memory
// runs out. With `by_sequence`, groups of one sequence are one group, whatever their orientation.
bool LayOutChunkGroups(const char* input, std::vector<ChunkGroups>& chunks,
                       std::uint32_t most_groups, BigArray<Hit>& hits,
                       BigArray<PlacedGroup>& placed, std::size_t& beyond_the_most, int threads,
                       bool by_sequence = false);

}  // namespace hitsweep
