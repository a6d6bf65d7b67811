// Group layout: puts the groups in walk order (by sequence, then by orientation) and moves the
// hits, in place, so that each group's hits are contiguous. The walk order is hand-written:
// std::sort of the groups' texts was measured against it, slower and larger with many groups
// (docs/performance.md).
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory.h"
#include "table.h"

namespace hitsweep {

// Orders the groups of `texts` (numbered as `group_of` numbers them; texts in `input`) for the
// walk: by sequence, then by orientation, both in byte-wise order, a text that is a prefix of
// another coming first. Moves `hits` (whose groups `group_of` gives, one for one) in place so that
// each group's hits are contiguous and the groups follow in walk order; the order of hits within
// a group is not kept. Fills `placed` with the groups in walk order and an entry past the last.
// `texts` and `group_of` are used up;
// `spare` is memory of any size (or none) to use first. Returns false when memory runs out, the
// arrays then being of no use.
bool LayOutGroups(const char* input, BigArray<GroupText>& texts, BigArray<std::uint32_t>& group_of,
                  BigArray<Hit>& hits, BigArray<PlacedGroup>& placed, PageBlock spare);

}  // namespace hitsweep
