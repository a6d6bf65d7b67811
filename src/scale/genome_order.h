// Genome order within a limit: the clusters of the sorted runs written by their start across the
// orientations of each sequence, in bounded memory. Before anything is written, the runs are
// merged into one and swept into an index of their clusters as that run is written (bounds, where
// the first member stands in the run, how many members), and the index sorted by sequence and start
// through runs of its own; the report then reads the index in order and each cluster's members
// again from their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/joining.h"
#include "base/output_format.h"
#include "output/cluster_tally.h"
#include "output/cluster_writer.h"
#include "output/output.h"
#include "scale/runs.h"
#include "scale/spill.h"

namespace hitsweep {

// The clusters of one run, indexed in genome order.
struct GenomeIndex {
  std::unique_ptr<SpillFile> hits;  // the one run of all the hits
  SortedRun run;
  std::unique_ptr<SpillFile> index;  // the clusters' entries, in runs sorted by sequence, start
  std::vector<SortedRun> index_runs;
  std::uint64_t groups = 0;  // the groups the clusters were found in
};

// Merges `runs` of `spill` (taken over) into one run and builds its index, in runs of at most
// `fan_in` merged at once, spill files in `dir`; clusters join by `joining`. Returns false with
// `error` set when a spill file cannot be written or read.
bool IndexInGenomeOrder(std::unique_ptr<SpillFile>& spill, std::vector<SortedRun>& runs,
                        std::size_t fan_in, const std::string& dir, const Joining& joining,
                        GenomeIndex& index, Error& error);

// Writes the indexed clusters to `out` in `format`, numbered from 1 in genome order, each
// sequence's progress line before its first; with `any_orientation` the groups are of every
// orientation (each member has its own). Holds about `room` bytes of output before writing it.
// The clusters and bed tables end with the summary columns of `plan`, and kBest writes each
// cluster's best member, as ClusterGroups writes them. Sets `counts` to what it wrote (the
// index's groups). Returns false with `error` set when the spill files cannot be read again, or
// with `fault` set (the clusters before its cluster written, the rest not) when a member cannot be
// summarised.
bool WriteInGenomeOrder(const GenomeIndex& index, OutputFormat format, bool any_orientation,
                        const TallyPlan& plan, std::size_t room, Output& out, ClusterCounts& counts,
                        std::optional<TallyFault>& fault, Error& error);

}  // namespace hitsweep
