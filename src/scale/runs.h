// Sorted runs: the hits of a part of the input, in the order of the sweep, kept in a spill file,
// and runs merged into one stream in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/memory.h"
#include "hits/record_text.h"
#include "hits/table.h"
#include "scale/spill.h"

namespace hitsweep {

// A sorted run: the blocks [begin, end) of a spill file.
struct SortedRun {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// One hit of a run or of a merged stream: its group's texts, its coordinates, where its record
// began in the input (which orders hits of equal start) and its record's texts. The texts are
// valid until the stream moves on.
struct StreamHit {
  std::string_view sequence;
  std::string_view orientation;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t order = 0;
  RecordText record;
};

// Appends the hits of `table`, whose groups SortGroups has sorted, to `spill` as one run, group
// after group in walk order; `offset` is where the table's text begins in the input. On
// `threads` threads the pieces of the run are made into blocks apart (within what memory is left,
// else as one thread makes them), the file holding the same records either way. Returns false
// with `error` set when the spill file cannot be written.
bool WriteRun(const HitTable& table, std::uint64_t offset, SpillFile& spill, SortedRun& run,
              Error& error, int threads = 1);

// Where a reader of a run stands: the block that holds its hit, where the hit's record begins in
// that block's payload, and where the run ends.
struct ReaderPlace {
  std::uint64_t block = 0;
  std::size_t record = 0;
  std::uint64_t end = 0;
};

// Reads a run of a spill file, hit after hit.
class RunReader {
 public:
  RunReader(const SpillFile& spill, SortedRun run) : spill_(spill), at_(run.begin), end_(run.end) {}
  // A reader that gives again, at its first Next, the hit it stood at in `place`, as a hit of a
  // group whose texts it does not know (they read as empty).
  RunReader(const SpillFile& spill, ReaderPlace place)
      : spill_(spill), at_(place.block), end_(place.end), resume_at_(place.record) {}
  // The same, the hit's group being of `sequence` and `orientation`.
  RunReader(const SpillFile& spill, ReaderPlace place, std::string sequence,
            std::string orientation)
      : spill_(spill),
        at_(place.block),
        end_(place.end),
        resume_at_(place.record),
        sequence_(std::move(sequence)),
        orientation_(std::move(orientation)) {}

  // Moves to the next hit; false at the end of the run, or with `error` set.
  bool Next(Error& error);
  const StreamHit& hit() const { return hit_; }
  // Reads into `block` (before the first Next), or gives the block read into away (after the
  // last), so that memory is used again from one reader to the next.
  void UseBlock(PageBlock block) { block_ = std::move(block); }
  PageBlock TakeBlock() && { return std::move(block_); }
  // Counts the groups begun so far: the hits of one group have the same count.
  std::uint64_t groups() const { return groups_; }
  // Where the reader stands at its hit.
  ReaderPlace place() const { return {block_at_, record_at_, end_}; }

 private:
  static constexpr std::size_t kNoResume = SIZE_MAX;

  const SpillFile& spill_;
  std::uint64_t at_;
  std::uint64_t end_;
  std::size_t resume_at_ = kNoResume;
  std::uint64_t block_at_ = 0;  // where the block in `block_` begins
  std::size_t record_at_ = 0;   // where the hit's record begins in it
  PageBlock block_;
  std::string_view payload_;
  std::string sequence_;
  std::string orientation_;
  std::uint64_t groups_ = 0;
  StreamHit hit_;
};

// Where a reader of a merged stream stands, with the texts of the group of its hit.
struct ReaderCut {
  ReaderPlace place;
  std::string sequence;
  std::string orientation;
};

// Where a merged stream stands inside a group: the readers that still have hits of the group, at
// their hits, the hit given last among them. Enough to give the rest of the group again, from
// that hit on, while the spill file is open; a few numbers a run merged.
struct GroupPlace {
  const SpillFile* spill = nullptr;
  std::vector<ReaderPlace> readers;
};

// A range of the merged stream of some runs, which begins at the start of a sequence: in each run,
// where the range's first hit of that run stands (at the record of its group, or at the run's end
// when the run has none), and the sequence that begins the next range, where the range ends.
struct RunRange {
  std::vector<ReaderPlace> starts;
  bool bounded = false;  // else the range goes on to the end of the runs
  std::string end;
};

// The runs of a spill file merged into one stream in the order of the sweep: by sequence, then by
// orientation (byte-wise, as the walk goes), then by start, then by where the record began.
class RunMerger {
 public:
  RunMerger(const SpillFile& spill, const std::vector<SortedRun>& runs);
  // The hits of the group of `place` again, from the hit given last there on, to the end of the
  // group; their group texts read as empty. Reads a block of each run of the place anew.
  explicit RunMerger(const GroupPlace& place);
  // The hits of `range` of runs of `spill`, merged as the stream of the whole runs gives them.
  RunMerger(const SpillFile& spill, const RunRange& range);
  // The hits of runs of `spill` from where `cut` (by CutAtLast) stands on, to the end of `range`.
  RunMerger(const SpillFile& spill, const std::vector<ReaderCut>& cut, const RunRange& range);

  // Has the readers read into blocks of `spare` (before the first Next), or gives their blocks
  // to `spare` (when the merger is done with), so that a thread that merges one part of the runs
  // after another reads into the same memory.
  void UseBlocks(std::vector<PageBlock>& spare);
  void GiveBlocks(std::vector<PageBlock>& spare) &&;

  // Moves to the next hit of the stream; false at its end, or with `error` set.
  bool Next(Error& error);
  const StreamHit& hit() const { return *hit_; }
  // Where the stream stands in the group of the hit given last.
  void PlaceInGroup(GroupPlace& place) const;
  // Where the stream stands before the hit given last: every reader with hits left, at its hit
  // (the reader of the hit given last at that hit), with its group's texts. A merger made from
  // it gives that hit first, then what this one gives after it.
  void CutAtLast(std::vector<ReaderCut>& cut) const;

 private:
  // A reader of the group being given out, under the place of its next hit in the group.
  struct Turn {
    std::uint64_t start;
    std::uint64_t order;
    RunReader* reader;
  };
  static bool Later(const Turn& a, const Turn& b) {
    return a.start != b.start ? a.start > b.start : a.order > b.order;
  }

  // Brings the readers whose next hit is of the least group into `active_`.
  void TakeNextGroup();
  void Activate(RunReader* reader);
  // Puts `turn` in the place of the heap's earliest and moves it down to where it belongs, as
  // pop_heap and push_heap would. REQUIRES: `active_` is not empty.
  void ReplaceEarliest(Turn turn);

  const SpillFile* spill_;
  std::vector<std::unique_ptr<RunReader>> readers_;
  // Readers with a hit to give, and (as a heap, the earliest hit first) those of the group being
  // given out.
  std::vector<RunReader*> waiting_;
  std::vector<Turn> active_;
  RunReader* last_ = nullptr;  // the reader of the hit given last, moved on at the next call
  const StreamHit* hit_ = nullptr;
  bool started_ = false;
  bool one_group_ = false;  // given again from a place: the stream ends with the group
  bool bounded_ = false;    // the stream ends before the first group of sequence `end_` or later
  std::string end_;
};

// Merges `runs` of `from` into one run written to `to`.
bool MergeRuns(const SpillFile& from, const std::vector<SortedRun>& runs, SpillFile& to,
               SortedRun& run, Error& error);

// Merges the runs of `spill`, `fan_in` (two or more) at a time, into runs of a new spill file in
// `dir`, for the same input, which then takes the place of the old one, until at most `fan_in`
// runs are left.
bool MergeDown(std::unique_ptr<SpillFile>& spill, std::vector<SortedRun>& runs, std::size_t fan_in,
               const std::string& dir, Error& error);

// A group's record in a block of a run: where it begins in the block's payload, and its sequence.
struct GroupRecord {
  std::size_t record = 0;
  std::string sequence;
};

// Reads the block of `spill` that begins at `at` (a block of a run) into `block`, and sets `groups`
// to its group records, in their order. Returns false with `error` set when the block cannot be
// read or holds what a run does not.
bool GroupRecordsOf(const SpillFile& spill, std::uint64_t at, PageBlock& block,
                    std::vector<GroupRecord>& groups, Error& error);

// Appends `hit`, of a group that begins with it when `new_group`, to `spill`, the run being
// written there.
bool AppendHit(const StreamHit& hit, bool new_group, SpillFile& spill, Error& error);

}  // namespace hitsweep
