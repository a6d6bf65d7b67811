#include "scale/run_ranges.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "base/memory.h"
#include "base/thresholds.h"

namespace hitsweep {

namespace {

struct RunBlock {
  std::size_t run;
  std::uint64_t at;
};

// Where a sequence begins in a run, and how many bytes of the run come before it.
struct SequenceStart {
  std::string sequence;
  ReaderPlace place;
  std::uint64_t before;
};

// The blocks of `runs`, run after run, from their headers; false when there are more than
// limits::kMostRangeBlocks.
bool ListBlocks(const SpillFile& spill, const std::vector<SortedRun>& runs,
                std::vector<RunBlock>& blocks, bool& too_many, Error& error) {
  too_many = false;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::uint64_t at = runs[r].begin; at < runs[r].end;) {
      if (blocks.size() == limits::kMostRangeBlocks) {
        too_many = true;
        return true;
      }
      blocks.push_back({r, at});
      if (!spill.BlockAfter(at, at, error)) return false;
    }
  }
  return true;
}

// The group records of every block, read on `threads` threads; `too_many` when they are more than
// limits::kMostRangeMarks or one's sequence is longer than limits::kLongestRangeSequence.
bool FindGroupRecords(const SpillFile& spill, const std::vector<RunBlock>& blocks, int threads,
                      std::vector<std::vector<GroupRecord>>& found, bool& too_many, Error& error) {
  found.assign(blocks.size(), {});
  std::atomic<std::size_t> marks{0};
  std::atomic<bool> give_up{false};
  std::vector<std::optional<Error>> failures(blocks.size());
#pragma omp parallel num_threads(threads)
  {
    PageBlock block;
#pragma omp for schedule(dynamic, 4)
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (give_up.load(std::memory_order_relaxed)) continue;
      Error failed;
      bool read = false;
      try {
        read = GroupRecordsOf(spill, blocks[b].at, block, found[b], failed);
      } catch (const std::bad_alloc&) {
        failed = spill.OutOfMemory();
      }
      if (!read) {
        failures[b] = failed;
        give_up.store(true, std::memory_order_relaxed);
        continue;
      }
      const bool long_name = std::any_of(found[b].begin(), found[b].end(), [](const auto& g) {
        return g.sequence.size() > limits::kLongestRangeSequence;
      });
      if (long_name ||
          marks.fetch_add(found[b].size()) + found[b].size() > limits::kMostRangeMarks) {
        give_up.store(true, std::memory_order_relaxed);
      }
      // Only the records found are kept, not the room the search grew.
      found[b].shrink_to_fit();
    }
  }
  for (const std::optional<Error>& failure : failures) {
    if (failure) {
      error = *failure;
      return false;
    }
  }
  too_many = give_up.load();
  return true;
}

// The first start in `starts` (of one run, in its order) of sequence `bound` or later, or null.
const SequenceStart* FirstFrom(const std::vector<SequenceStart>& starts, const std::string& bound) {
  const auto at = std::lower_bound(
      starts.begin(), starts.end(), bound,
      [](const SequenceStart& start, const std::string& b) { return start.sequence < b; });
  return at == starts.end() ? nullptr : &*at;
}

}  // namespace

bool CutRunsIntoRanges(const SpillFile& spill, const std::vector<SortedRun>& runs, std::size_t most,
                       int threads, std::vector<RunRange>& ranges, Error& error) {
  ranges.clear();
  RunRange first;
  for (const SortedRun& run : runs) first.starts.push_back({run.begin, 0, run.end});
  std::vector<RunBlock> blocks;
  bool too_many = false;
  if (!ListBlocks(spill, runs, blocks, too_many, error)) return false;
  std::vector<std::vector<GroupRecord>> found;
  if (!too_many && !FindGroupRecords(spill, blocks, threads, found, too_many, error)) return false;
  if (too_many) {
    ranges.push_back(std::move(first));
    return true;
  }

  // Each run's sequence starts: its group records but those of another orientation of the same
  // sequence.
  std::vector<std::vector<SequenceStart>> starts(runs.size());
  std::vector<std::string> bounds;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const SortedRun& run = runs[blocks[b].run];
    std::vector<SequenceStart>& own = starts[blocks[b].run];
    for (GroupRecord& group : found[b]) {
      if (!own.empty() && own.back().sequence == group.sequence) continue;
      const ReaderPlace place{blocks[b].at, group.record, run.end};
      bounds.push_back(group.sequence);
      own.push_back({std::move(group.sequence), place, blocks[b].at - run.begin + group.record});
    }
  }
  found.clear();
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  // The bytes of the runs before `bound`.
  std::uint64_t total = 0;
  for (const SortedRun& run : runs) total += run.end - run.begin;
  const auto bytes_before = [&](const std::string& bound) {
    std::uint64_t bytes = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const SequenceStart* const start = FirstFrom(starts[r], bound);
      bytes += start != nullptr ? start->before : runs[r].end - runs[r].begin;
    }
    return bytes;
  };
  // The cuts: for each share of the bytes, the first sequence at or past it.
  std::vector<std::string> cuts;
  std::uint64_t last_cut = 0;
  std::size_t next = 0;
  for (std::size_t k = 1; k < most && next < bounds.size(); ++k) {
    const std::uint64_t share = total / most * k;
    while (next < bounds.size()) {
      const std::uint64_t before = bytes_before(bounds[next]);
      ++next;
      if (before >= share && before > last_cut) {
        cuts.push_back(bounds[next - 1]);
        last_cut = before;
        break;
      }
    }
  }

  ranges.push_back(std::move(first));
  for (const std::string& cut : cuts) {
    ranges.back().bounded = true;
    ranges.back().end = cut;
    RunRange range;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const SequenceStart* const start = FirstFrom(starts[r], cut);
      range.starts.push_back(start != nullptr ? start->place
                                              : ReaderPlace{runs[r].end, 0, runs[r].end});
    }
    ranges.push_back(std::move(range));
  }
  return true;
}

}  // namespace hitsweep
