// Sweep: the walk over the groups in order, each group sorted and swept into clusters by the
// join rule (join.h), in pieces (pieces.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/joining.h"
#include "base/output_format.h"
#include "hits/table.h"
#include "output/cluster_tally.h"
#include "output/cluster_writer.h"
#include "output/output.h"

namespace hitsweep {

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
// The clusters and bed tables end with the summary columns of `plan`, and kBest writes each
// cluster's best member (see ClusterTally). A member that cannot be summarised ends the report
// where its cluster would begin: every cluster before it in the report is written, nothing
// after, the same for every thread count; nothing is returned and `fault` is set to the member's
// fault (its line the record's offset in the table's text).
// With `genome_order`, the clusters of each sequence come by their start across its groups (ties
// in walk order of the groups), numbered in that order: the clusters are found on `threads`
// threads and kept as marks (a bit a hit and 8 bytes a cluster), then the groups of each sequence
// are merged on one thread; within a room (`block_room` given), the groups of a sequence are swept
// side by side on one thread, holding one cluster of each.
// When the report is whole, `counts` (if given) is set to what its clusters add up to, the same
// for every thread count, room and order.
std::optional<std::uint64_t> ClusterGroups(const HitTable& table, const Joining& joining,
                                           Output& out, OutputFormat format, int threads,
                                           std::size_t block_room = SIZE_MAX,
                                           const TallyPlan& plan = {},
                                           std::optional<TallyFault>* fault = nullptr,
                                           bool genome_order = false,
                                           ClusterCounts* counts = nullptr);

}  // namespace hitsweep
