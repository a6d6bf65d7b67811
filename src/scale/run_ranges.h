// Ranges of sorted runs: the merged stream of the runs cut at starts of sequences into ranges of
// about equal size, so that threads can merge and sweep them apart.
#pragma once

#include <cstddef>
#include <vector>

#include "base/error.h"
#include "scale/runs.h"
#include "scale/spill.h"

namespace hitsweep {

// Cuts the merged stream of `runs` of `spill` into at most `most` ranges, in the order of the
// stream, of about equal bytes of the runs, each but the first beginning where a sequence begins;
// reads the runs' blocks on `threads` threads to find where each sequence begins in each run.
// Sets `ranges` to them: one range, the whole stream, when it cannot be cut, or when the runs hold
// more group records than limits::kMostRangeMarks, a sequence longer than
// limits::kLongestRangeSequence or more blocks than limits::kMostRangeBlocks. Returns false with
// `error` set when the runs cannot be read.
bool CutRunsIntoRanges(const SpillFile& spill, const std::vector<SortedRun>& runs, std::size_t most,
                       int threads, std::vector<RunRange>& ranges, Error& error);

}  // namespace hitsweep
