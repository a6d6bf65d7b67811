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
struct GenomePart {
  std::unique_ptr<SpillFile> hits;  // the one run of the part's hits
  SortedRun run;
  std::unique_ptr<SpillFile> index;  // the clusters' entries, in runs sorted by sequence, start
  std::vector<SortedRun> index_runs;
  std::uint64_t groups = 0;  // the groups the clusters were found in
};

// The clusters of the runs indexed in genome order, in parts of whole sequences, in the order of
// the sequences.
struct GenomeIndex {
  std::vector<GenomePart> parts;
};

// How the index is made: runs merged `fan_in` at a time, spill files in `dir`, clusters joined by
// `joining`, on up to `threads` threads as `merge_bytes` for the readers' blocks allows.
struct IndexPlan {
  std::size_t fan_in = 2;
  std::string dir;
  Joining joining;
  int threads = 1;
  std::size_t merge_bytes = 0;
};

// Merges `runs` of `spill` (taken over) into runs of whole sequences, one a part, and builds each
// part's index as its run is written, as `plan` says: on several threads when the runs can be cut
// into ranges of whole sequences and the memory holds a reader of every run for each thread; else
// one part on one thread. Every spill file is read before it returns. Returns false with `error`
// set when a spill file cannot be written or read (the first part in order that fails decides).
bool IndexInGenomeOrder(std::unique_ptr<SpillFile>& spill, std::vector<SortedRun>& runs,
                        const IndexPlan& plan, GenomeIndex& index, Error& error);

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
