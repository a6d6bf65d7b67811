// Sweep: the walk over the groups in order, each group sorted and swept into clusters by the
// joining test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/output_format.h"
#include "hits/numbers.h"
#include "hits/table.h"
#include "output/output.h"

namespace hitsweep {

// The joining test, for an open cluster with bounds `cluster_start` and `cluster_end` (there is
// no test without an open cluster: the first hit of a group always opens one). True when the hit
// overlaps the cluster, bounds included, or when one of the distances |cluster_start - start|,
// |cluster_start - end|, |cluster_end - end|, |cluster_end - start|, computed in 64-bit floating
// point, is at most `distance`. A negative or not-a-number distance joins overlapping hits only.
// `start` and `end` are the hit's.
bool Overlap(std::uint64_t cluster_start, std::uint64_t cluster_end, std::uint64_t start,
             std::uint64_t end, double distance);

// The `end` of a stored hit of `group`, read again from its record in `input` (the record was
// checked when it was read, so this cannot fail): from the digits where the hit's place says when
// they are within its reach, from the record split again otherwise.
std::uint64_t FarEndOf(const char* input, const Group& group, const Hit& hit);
inline std::uint64_t EndOf(const char* input, const Group& group, const Hit& hit) {
  std::uint64_t end;
  if (hit.record.EndInReach() &&
      QuickCoordinate({input + hit.record.name_at + hit.record.end_gap, hit.record.end_length},
                      end)) {
    return end;
  }
  return FarEndOf(input, group, hit);
}

// Walks the groups of `table`, whose hits SortGroups has sorted, in order, writes "Working on hits
// from SEQUENCE" to the diagnostic stream once per sequence, before its first cluster, and sweeps
// every group, writing each cluster in `format`. Only reads the table, so it may be swept again.
// Stops early when the report can no longer be written (see Output::error).
// The work is shared by `threads` threads; what is written does not depend on how many. The
// blocks of report text held at once hold about `block_room` bytes together, a line or a cluster
// of up to limits::kPartedCluster members past it (a larger cluster is written in parts), so that
// the report of a table that fills most of a memory limit stays within it; what is written does
// not depend on the room either. Returns the number of clusters written, or nothing when memory
// runs out, what was written then being incomplete.
std::optional<std::uint64_t> ClusterGroups(const HitTable& table, double distance, Output& out,
                                           OutputFormat format = OutputFormat::kReport,
                                           int threads = 1, std::size_t block_room = SIZE_MAX);

}  // namespace hitsweep
