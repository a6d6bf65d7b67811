// The merged runs swept on several threads: ranges of them counted, then swept apart and written
// in their order, as the sweep of the whole stream writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// How the ranges are swept: as a StreamSweeper of the whole stream is made, with `member_room`
// the bytes of open clusters' lines, and `held_room` those of the lines formatted ahead of their
// turn to be written, that all the threads together hold; the ranges are cut into units of at
// least `unit_hits` hits, each swept apart.
struct RangeSweep {
  Joining joining;
  OutputFormat format = OutputFormat::kReport;
  std::size_t member_room = 0;
  std::size_t held_room = 0;
  std::uint64_t unit_hits = 1;
  TallyPlan plan;
  bool any_orientation = false;
};

// The threads that may sweep `runs` of `spill` apart, of `threads` asked for, within `merge_bytes`
// for the blocks their readers hold (each thread a block of every run, twice: to merge, and to
// read a large cluster's members again); 1 where that leaves one.
int RangeThreads(const SpillFile& spill, std::size_t runs, std::size_t merge_bytes, int threads);

// Writes to `out` what a StreamSweeper of the merged stream of `ranges` (cut by CutRunsIntoRanges)
// writes, on `threads` threads: each range counted first and cut into units where clusters begin,
// then each unit swept apart with its first number, its lines held until the units before it are
// written (within its thread's share of the held room; past that it waits for its turn). Sets
// `counts` to the stream's clusters'. On a fault of a member, or when the runs cannot be read
// (returning false with `error` set), what was written is what the sweep of the whole stream
// writes before it.
bool SweepRangesOnThreads(const SpillFile& spill, const std::vector<RunRange>& ranges,
                          const RangeSweep& sweep, int threads, Output& out, ClusterCounts& counts,
                          std::optional<TallyFault>& fault, Error& error);

}  // namespace hitsweep
