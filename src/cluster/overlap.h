// The joining test: whether a hit joins the open cluster of its group. The one test of the sweep
// of a table, the stream sweep of the runs, the range sweep, genome order and the columns of a
// data frame; the fuzz target checks it against a reference of its own.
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

}  // namespace hitsweep
