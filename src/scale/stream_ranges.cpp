#include "scale/stream_ranges.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/parallel.h"
#include "base/thresholds.h"
#include "cluster/join.h"
#include "scale/stream_sweep.h"

namespace hitsweep {

namespace {

// A part of the merged stream that one thread sweeps: it begins with a cluster, where `cut`
// stands (at the start of its range when empty), and holds `hits` hits in `clusters` clusters,
// after what `start` counts (from the start of its range, until the ranges before are counted).
struct SweepUnit {
  std::size_t range = 0;
  std::vector<ReaderCut> cut;
  StreamStart start;
  std::uint64_t hits = 0;
  std::uint64_t clusters = 0;
};

// A range's units, and the group of its last hit.
struct RangeUnits {
  std::vector<SweepUnit> units;
  std::string last_sequence;
  std::string last_orientation;
  std::optional<Error> failure;  // met while counting: the units end there
};

bool ShortTexts(const std::vector<ReaderCut>& cut) {
  return std::all_of(cut.begin(), cut.end(), [](const ReaderCut& reader) {
    return reader.sequence.size() <= limits::kLongestRangeSequence &&
           reader.orientation.size() <= limits::kLongestRangeSequence;
  });
}

// Counts the clusters and the hits of range `r` as the sweep joins them, cutting it into units of
// at least `unit_hits` hits where clusters begin.
void CutRange(const SpillFile& spill, const RunRange& range, std::size_t r, const Joining& joining,
              std::uint64_t unit_hits, RangeUnits& cut, std::vector<PageBlock>& blocks) {
  RunMerger merger(spill, range);
  merger.UseBlocks(blocks);
  cut.units.push_back({r, {}, {}, 0, 0});
  std::string sequence;
  std::string orientation;
  ClusterReach open;
  std::uint64_t hits = 0;
  std::uint64_t clusters = 0;
  const auto close_unit = [&] {
    SweepUnit& last = cut.units.back();
    last.hits = hits - last.start.hits;
    last.clusters = clusters - last.start.clusters;
  };
  Error error;
  while (merger.Next(error)) {
    const StreamHit& hit = merger.hit();
    const bool same_group = hits != 0 && hit.sequence == sequence && hit.orientation == orientation;
    if (!open.Takes(same_group, hit.start, hit.end, joining)) {
      if (hits - cut.units.back().start.hits >= unit_hits) {
        SweepUnit unit{r, {}, {clusters, hits, sequence, orientation}, 0, 0};
        merger.CutAtLast(unit.cut);
        if (ShortTexts(unit.cut)) {
          close_unit();
          cut.units.push_back(std::move(unit));
        }
      }
      ++clusters;
      open = {hit.start, hit.end};
      if (!same_group) {
        sequence.assign(hit.sequence);
        orientation.assign(hit.orientation);
      }
    }
    ++hits;
  }
  close_unit();
  cut.last_sequence = std::move(sequence);
  cut.last_orientation = std::move(orientation);
  if (error) cut.failure = error;
  std::move(merger).GiveBlocks(blocks);
}

// A unit's report, held until the units before it are written, then written in its turn: while
// it fits in `room` bytes it is kept in `held` (one block for all that the sweep wrote, the
// progress lines in their places); past that the unit waits for its turn and writes straight on.
// After the run has failed in a unit before, nothing is written. One a thread, aligned as its
// sweeper is.
class alignas(kCacheLineBytes) HeldUntilTurn final : public BlockSink {
 public:
  HeldUntilTurn(Output& out, InOrder& order, std::size_t room, const std::atomic<bool>& failed,
                OutputBlock& held)
      : out_(out), order_(order), room_(room), failed_(failed), held_(held) {}

  // Begins unit `turn`.
  void Begin(std::size_t turn) {
    turn_ = turn;
    in_turn_ = false;
    skipped_ = false;
    held_.Clear();
  }

  void Write(const OutputBlock& block) override {
    if (!in_turn_ && held_.text().size() + block.text().size() <= room_) {
      held_.Append(block);
      return;
    }
    if (TakeTurn()) out_.Write(block);
  }
  int error() const override { return in_turn_ ? out_.error() : 0; }

  // Waits for the unit's turn, then writes what it holds. Returns false when a unit before
  // failed: this one writes nothing.
  bool TakeTurn() {
    if (in_turn_) return !skipped_;
    order_.Wait(turn_);
    in_turn_ = true;
    skipped_ = failed_.load(std::memory_order_acquire);
    if (!skipped_) out_.Write(held_);
    held_.Clear();
    return !skipped_;
  }
  // The unit's turn passes to the next.
  void Pass() { order_.Pass(turn_); }

 private:
  Output& out_;
  InOrder& order_;
  std::size_t turn_ = 0;
  std::size_t room_;
  const std::atomic<bool>& failed_;
  OutputBlock& held_;
  bool in_turn_ = false;
  bool skipped_ = false;
};

// What a thread keeps from one part of the runs to the next: its readers' blocks, its held report
// and its sweeper, with the sweeper's blocks. Its held report grows with every line: no two share
// a cache line.
struct alignas(kCacheLineBytes) ThreadRoom {
  std::vector<PageBlock> blocks;
  OutputBlock held;
  std::unique_ptr<HeldUntilTurn> sink;
  std::unique_ptr<StreamSweeper> sweeper;
};

// How one unit's sweep ended.
struct UnitEnd {
  bool failed = false;
  Error error;
  std::optional<TallyFault> fault;
};

// Sweeps `unit` of `range` (to the range's end when `to_range_end`) with `sweeper`, which writes
// through `sink`.
UnitEnd SweepUnitOf(const SpillFile& spill, const RunRange& range, const SweepUnit& unit,
                    bool to_range_end, StreamSweeper& sweeper, HeldUntilTurn& sink,
                    std::vector<PageBlock>& blocks) {
  UnitEnd end;
  sweeper.Restart(unit.start);
  RunMerger merger = unit.cut.empty() ? RunMerger(spill, range) : RunMerger(spill, unit.cut, range);
  merger.UseBlocks(blocks);
  const auto done = [&] { std::move(merger).GiveBlocks(blocks); };
  for (std::uint64_t i = 0; (to_range_end || i < unit.hits) && sink.error() == 0; ++i) {
    if (!merger.Next(end.error)) {
      if (!end.error && !to_range_end) (void)spill.Changed(end.error);
      if (!end.error) break;
      end.failed = true;
      done();
      return end;
    }
    if (!sweeper.Take(merger, end.error)) {
      end.failed = true;
      end.fault = sweeper.fault();
      done();
      return end;
    }
  }
  if (sink.error() == 0 && (!sweeper.Finish(end.error) || sweeper.fault())) {
    end.failed = true;
    end.fault = sweeper.fault();
  }
  done();
  return end;
}

}  // namespace

int RangeThreads(const SpillFile& spill, std::size_t runs, std::size_t merge_bytes, int threads) {
  const std::size_t per_thread =
      2 * std::max<std::size_t>(runs, 1) * (spill.longest_block() + SpillFile::kReadSlack);
  return static_cast<int>(
      std::clamp<std::size_t>(merge_bytes / per_thread, 1, static_cast<std::size_t>(threads)));
}

bool SweepRangesOnThreads(const SpillFile& spill, const std::vector<RunRange>& ranges,
                          const RangeSweep& sweep, int threads, Output& out, ClusterCounts& counts,
                          std::optional<TallyFault>& fault, Error& error) {
  // First every range counted and cut into units, for the numbers each unit begins at.
  std::vector<ThreadRoom> rooms(static_cast<std::size_t>(threads));
  const auto own_room = [&]() -> ThreadRoom& {
    return rooms[static_cast<std::size_t>(omp_get_thread_num())];
  };
  std::vector<RangeUnits> cuts(ranges.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    try {
      CutRange(spill, ranges[r], r, sweep.joining, sweep.unit_hits, cuts[r], own_room().blocks);
    } catch (const std::bad_alloc&) {
      // Memory that runs out in a container ends the run as it does on one thread.
      cuts[r].failure = spill.OutOfMemory();
    }
  }
  // The units in the stream's order, counted from its start. A range that could not be counted
  // is the last, its last unit swept to the range's end (where it fails again, or the count's
  // failure is the run's).
  std::vector<SweepUnit> units;
  std::optional<Error> count_failure;
  StreamStart base;
  for (std::size_t r = 0; r < ranges.size() && !count_failure; ++r) {
    for (SweepUnit& unit : cuts[r].units) {
      unit.start.clusters += base.clusters;
      unit.start.hits += base.hits;
      if (unit.cut.empty()) {
        unit.start.sequence = base.sequence;
        unit.start.orientation = base.orientation;
      }
      units.push_back(std::move(unit));
    }
    const SweepUnit& last = units.back();
    base = {last.start.clusters + last.clusters, last.start.hits + last.hits,
            std::move(cuts[r].last_sequence), std::move(cuts[r].last_orientation)};
    count_failure = std::move(cuts[r].failure);
  }
  cuts.clear();

  // Then every unit swept, written in turn; past a unit that fails, none is written.
  const auto share = static_cast<std::size_t>(threads);
  const std::size_t member_room = std::max<std::size_t>(sweep.member_room / share, 1);
  // Each thread's held room is reserved at once, so that what the threads hold never grows past
  // it; a thread that cannot have it writes each unit in its turn.
  const std::size_t held_room = sweep.held_room / share;
  InOrder order;
  std::atomic<bool> failed{false};
  for (ThreadRoom& room : rooms) {
    const std::size_t room_bytes = room.held.Reserve(held_room) ? held_room : 0;
    room.sink = std::make_unique<HeldUntilTurn>(out, order, room_bytes, failed, room.held);
    room.sweeper = std::make_unique<StreamSweeper>(sweep.joining, sweep.format, *room.sink,
                                                   member_room, sweep.plan, sweep.any_orientation);
  }
  std::optional<UnitEnd> first_failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t u = 0; u < units.size(); ++u) {
    ThreadRoom& room = own_room();
    HeldUntilTurn& sink = *room.sink;
    sink.Begin(u);
    UnitEnd end;
    if (!failed.load(std::memory_order_acquire)) {
      const bool to_range_end = count_failure && u + 1 == units.size();
      try {
        end = SweepUnitOf(spill, ranges[units[u].range], units[u], to_range_end, *room.sweeper,
                          sink, room.blocks);
      } catch (const std::bad_alloc&) {
        end.failed = true;
        end.error = spill.OutOfMemory();
      }
    }
    if (sink.TakeTurn()) {
      if (end.failed) {
        first_failure = std::move(end);
        failed.store(true, std::memory_order_release);
      } else if (out.error() != 0) {
        failed.store(true, std::memory_order_release);
      }
    }
    sink.Pass();
  }
  if (first_failure) {
    fault = first_failure->fault;
    error = first_failure->error;
    return false;
  }
  if (count_failure) {
    if (out.error() != 0) return true;
    error = *count_failure;
    return false;
  }
  counts = {};
  for (const ThreadRoom& room : rooms) counts.Merge(room.sweeper->counts());
  return true;
}

}  // namespace hitsweep
