// Group layout: puts the groups in walk order (by sequence, then by orientation) and moves the
// hits, in place, so that each group's hits are contiguous.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "group_index.h"
#include "hit.h"
#include "look_ahead.h"
#include "memory.h"

namespace hitsweep {

// A group in walk order: where its texts lie, and where its hits begin. Its hits end where the
// next group's begin; the table's last entry is past the last group, its `first` the number of
// hits.
struct PlacedGroup {
  GroupText text;
  std::uint64_t first = 0;
};
static_assert(sizeof(PlacedGroup) == 16);

// The hits of one (sequence, orientation) pair, with its texts found in the input: its hits are
// `hits[first, first + count)` of the table it belongs to.
struct Group {
  std::string_view sequence;
  std::string_view orientation;
  std::size_t first = 0;
  std::size_t count = 0;
};

// Group `g` of `placed` (which holds one entry past it), its texts in `input`.
inline Group GroupAt(const char* input, const PlacedGroup* placed, std::size_t g) {
  const std::string_view sequence = SequenceOf(input, placed[g].text);
  const char* const orientation = SkipSpace(sequence.data() + sequence.size());
  return {sequence,
          {orientation, WordLength(orientation)},
          placed[g].first,
          placed[g + 1].first - placed[g].first};
}

// Starts fetching the texts of a group, which lie wherever in the input the group was first seen.
inline void FetchGroupText(const char* input, const PlacedGroup& placed) {
  FetchToRead(input + placed.text.sequence_at);
}

// Orders the groups of `texts` (numbered as `group_of` numbers them; texts in `input`) for the
// walk: by sequence, then by orientation, both in byte-wise order, a text that is a prefix of
// another coming first. Moves `hits` (whose groups `group_of` gives, one for one) in place so that
// each group's hits are contiguous and the groups follow in walk order; the order of hits within
// a group is not kept. Fills `placed` with the groups in walk order and an entry past the last,
// and sets `largest` to the hit count of the largest group. `texts` and `group_of` are used up;
// `spare` is memory of any size (or none) to use first. Returns false when memory runs out, the
// arrays then being of no use.
bool LayOutGroups(const char* input, BigArray<GroupText>& texts, BigArray<std::uint32_t>& group_of,
                  BigArray<Hit>& hits, BigArray<PlacedGroup>& placed, std::size_t& largest,
                  PageBlock spare);

}  // namespace hitsweep
