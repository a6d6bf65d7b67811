// The hit table: everything reading builds and the sweep walks, the hits laid out group by group.
#pragma once

#include <cstddef>
#include <span>

#include "group_layout.h"
#include "hit.h"
#include "input.h"
#include "memory.h"

namespace hitsweep {

// Everything phase 1 builds. `groups` is in walk order (by sequence, then by orientation, both
// in byte-wise text order) with an entry past the last; each group's hits are contiguous in
// `hits`, in no particular order (their `name_at` gives the reading order). `scratch` is room for
// sorting, sized by ReserveScratch.
struct HitTable {
  InputText text;
  BigArray<Hit> hits;
  BigArray<Hit> scratch;
  BigArray<PlacedGroup> groups;

  std::size_t group_count() const { return groups.size() == 0 ? 0 : groups.size() - 1; }
  // Group `g` in walk order, below group_count().
  Group GroupAt(std::size_t g) const { return hitsweep::GroupAt(text.begin(), groups.data(), g); }
  std::span<Hit> HitsOf(const Group& group) const {
    return {hits.data() + group.first, group.count};
  }
};

}  // namespace hitsweep
