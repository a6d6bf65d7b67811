// The stored data of a run: the hit, the group and its texts, and the table of them that reading
// builds and the later stages walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/memory.h"
#include "base/thresholds.h"
#include "hits/report_form.h"
#include "hits/text.h"
#include "hits/words.h"

namespace hitsweep {

// One record of the hit file, kept compact because a run holds hundreds of millions of them.
// The texts stay where they were read, in the input text: the record's place says where. The
// sequence and the orientation are the same for every hit of a group, so the group holds them, not
// the hit. Nor does the hit keep `end`: the sweep reads it again from the record, whose bytes it
// fetches for the report anyway, and two words a hit are less to sort and to hold than three.
struct Hit {
  std::uint64_t start = 0;
  RecordPlace record;

  // Hits are ordered by `start` alone; hits with equal `start` are equivalent.
  friend bool operator<(const Hit& a, const Hit& b) { return a.start < b.start; }
};
static_assert(sizeof(Hit) == 16, "a hit is two words");

// Where a group's texts lie in the input: its sequence as first read, the orientation being the
// next word after it. Eight bytes, since with one hit per group there is one of these per hit.
struct GroupText {
  static constexpr std::uint64_t kLongLength = limits::kLongSequence;
  static_assert(kLongLength < (std::uint64_t{1} << 24));

  std::uint64_t sequence_at : 40 = 0;
  // The sequence's length, or kLongLength for one of kLongLength bytes or more, whose length is
  // found again from the input.
  std::uint64_t sequence_length : 24 = 0;
};
static_assert(sizeof(GroupText) == 8);

// A group's sequence and orientation, found in `input`, the text the group was read from.
inline std::string_view SequenceOf(const char* input, GroupText text) {
  const char* const sequence = input + text.sequence_at;
  const std::size_t length =
      text.sequence_length == GroupText::kLongLength ? WordLength(sequence) : text.sequence_length;
  return {sequence, length};
}
inline std::string_view OrientationOf(const char* input, GroupText text) {
  const std::string_view sequence = SequenceOf(input, text);
  const char* const orientation = SkipSpace(sequence.data() + sequence.size());
  return {orientation, WordLength(orientation)};
}

// A group in walk order: where its texts lie, and where its hits begin. Its hits end where the
// next group's begin; a table's last entry is past the last group, its `first` the number of
// hits.
struct PlacedGroup {
  GroupText text;
  std::uint64_t first = 0;
};
static_assert(sizeof(PlacedGroup) == 16);

// The hits of one (sequence, orientation) pair, with its texts found in the input: its hits are
// `hits[first, first + count)` of the table it belongs to. A group of a sequence's hits of every
// orientation (--ignore-strand) has `any_orientation` set and kAnyOrientation for its
// orientation; each of its members then has its own.
struct Group {
  static constexpr std::string_view kAnyOrientation = ".";

  std::string_view sequence;
  std::string_view orientation;
  std::size_t first = 0;
  std::size_t count = 0;
  bool any_orientation = false;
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

// Everything reading builds. `groups` is in walk order (by sequence, then by orientation, both in
// byte-wise text order) with an entry past the last; each group's hits are contiguous in `hits`,
// in no particular order until SortGroups sorts them (their record's `name_at` gives the reading
// order). With `any_orientation` the groups are keyed by sequence alone.
struct HitTable {
  InputText text;
  BigArray<Hit> hits;
  BigArray<PlacedGroup> groups;
  bool any_orientation = false;

  std::size_t group_count() const { return groups.size() == 0 ? 0 : groups.size() - 1; }
  // Group `g` in walk order, below group_count().
  Group GroupAt(std::size_t g) const {
    Group group = hitsweep::GroupAt(text.begin(), groups.data(), g);
    if (any_orientation) {
      group.orientation = Group::kAnyOrientation;
      group.any_orientation = true;
    }
    return group;
  }
  std::span<Hit> HitsOf(const Group& group) const {
    return {hits.data() + group.first, group.count};
  }
  // The hits of group `g` in walk order, without a look at its texts.
  std::span<Hit> HitsOf(std::size_t g) const {
    return {hits.data() + groups[g].first, groups[g + 1].first - groups[g].first};
  }
};

}  // namespace hitsweep
