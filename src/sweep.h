// Sweep: the walk over the groups in order, each group sorted and swept into clusters by the
// joining test.
#pragma once

#include <cstdint>
#include <span>

#include "hit.h"
#include "hit_table.h"
#include "output.h"
#include "report.h"

namespace hitsweep {

// The joining test, for an open cluster with bounds `cluster_start` and `cluster_end` (there is
// no test without an open cluster: the first hit of a group always opens one). True when the hit
// overlaps the cluster, bounds included, or when one of the distances |cluster_start - start|,
// |cluster_start - end|, |cluster_end - end|, |cluster_end - start|, computed in 64-bit floating
// point, is at most `distance`. A negative or not-a-number distance joins overlapping hits only.
// `start` and `end` are the hit's.
bool Overlap(std::uint64_t cluster_start, std::uint64_t cluster_end, std::uint64_t start,
             std::uint64_t end, double distance);

// Phase 2: walks the groups in order, writes "Working on hits from SEQUENCE" to the diagnostic
// stream once per sequence, before its first cluster, and sweeps every group, writing each
// cluster in `format`. Stops early when the report can no longer be written (see Output::error).
void ClusterGroups(HitTable& table, double distance, Output& out,
                   ReportFormat format = ReportFormat::kReport);

}  // namespace hitsweep
