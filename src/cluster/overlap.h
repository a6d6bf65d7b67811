// The joining test: whether a hit joins the open cluster of its group. The one test of the sweep
// of a table, the stream sweep of the runs, and their reference in the fuzz target.
#pragma once

#include <cmath>
#include <cstdint>

namespace hitsweep {

// The joining test, for an open cluster with bounds `cluster_start` and `cluster_end` (there is
// no test without an open cluster: the first hit of a group always opens one). True when the hit
// overlaps the cluster, bounds included, or when one of the distances |cluster_start - start|,
// |cluster_start - end|, |cluster_end - end|, |cluster_end - start|, computed in 64-bit floating
// point, is at most `distance`. A negative or not-a-number distance joins overlapping hits only.
// `start` and `end` are the hit's. Inline: the sweeps call it once a hit.
inline bool Overlap(std::uint64_t cluster_start, std::uint64_t cluster_end, std::uint64_t start,
                    std::uint64_t end, double distance) {
  if (cluster_start <= end && start <= cluster_end) return true;
  const auto a = static_cast<double>(cluster_start);
  const auto b = static_cast<double>(cluster_end);
  const auto s = static_cast<double>(start);
  const auto e = static_cast<double>(end);
  return distance >= std::fabs(a - s) || distance >= std::fabs(a - e) ||
         distance >= std::fabs(b - e) || distance >= std::fabs(b - s);
}

}  // namespace hitsweep
