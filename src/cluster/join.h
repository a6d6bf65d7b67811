// The join rule of every sweep: whether a hit joins the cluster open in its group (Overlap), and
// the open cluster's reach with the sweep's one step, "the same group and it joins: the cluster
// reaches on; else the cluster closes and the hit opens the next". The sweep of a table, the
// stream sweep of merged runs (and its count of ranges), genome order's index and the sweep of a
// data frame's columns all step with it; the fuzz target's reference has a join loop of its own,
// to check this one against.
#pragma once

#include <cstdint>

#include "base/joining.h"

namespace hitsweep {

// How far apart two coordinates are, exactly.
constexpr std::uint64_t Apart(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The joining test, for an open cluster with bounds `cluster_start` and `cluster_end` (there is
// no test without an open cluster: the first hit of a group always opens one). True when the hit
// overlaps the cluster, or when one of the distances |cluster_start - start|,
// |cluster_start - end|, |cluster_end - end|, |cluster_end - start| is within the reach of
// `joining`, compared as whole numbers, exact over all of a coordinate's range. The hit overlaps
// the cluster when they share a coordinate (bounds included), or, where `joining` needs a shared
// base (half-open bounds, only overlaps joining), when cluster_start < end and start <
// cluster_end. `start` and `end` are the hit's. Inline: the sweeps call it once a hit.
constexpr bool Overlap(std::uint64_t cluster_start, std::uint64_t cluster_end, std::uint64_t start,
                       std::uint64_t end, const Joining& joining) {
  if (cluster_start <= end && start <= cluster_end) {
    return !joining.needs_a_shared_base() || (cluster_start < end && start < cluster_end);
  }
  if (joining.only_overlaps()) return false;
  const std::uint64_t reach = joining.reach();
  return Apart(cluster_start, start) <= reach || Apart(cluster_start, end) <= reach ||
         Apart(cluster_end, end) <= reach || Apart(cluster_end, start) <= reach;
}

// The reach of a cluster open in a sweep: the start of its first member and the largest end
// among its members, which every later hit of its group is tested against.
struct ClusterReach {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  // The sweep's step for the next hit, [start, end] of its record, of the cluster's group when
  // `same_group`: true when the hit joins the cluster, which then reaches to the hit's end when
  // that is further; false, the cluster left as it is, when the hit opens the next cluster (the
  // caller closes this one first). Inline: the sweeps take every hit through it.
  constexpr bool Takes(bool same_group, std::uint64_t hit_start, std::uint64_t hit_end,
                       const Joining& joining) {
    if (!same_group || !Overlap(start, end, hit_start, hit_end, joining)) return false;
    if (hit_end > end) end = hit_end;
    return true;
  }
};

}  // namespace hitsweep
