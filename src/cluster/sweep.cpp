#include "cluster/sweep.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/thresholds.h"
#include "cluster/join.h"
#include "cluster/pieces.h"
#include "hits/look_ahead.h"
#include "hits/record_text.h"
#include "output/cluster_writer.h"
#include "output/output_formats.h"
#include "output/report.h"

namespace hitsweep {

namespace {

// A cluster as the sweep finds it: its reach (its bounds) and its members hits[first, first +
// count), of group `group` (in walk order); whether it is the first of its sequence; whether no
// member's end is below its start; its number, once the clusters before it are known.
struct FoundCluster : ClusterReach {
  std::size_t first;
  std::size_t count;
  std::size_t group;
  bool sequence_begins = false;
  bool ordered = true;
  std::uint64_t number = 0;
};

// The sweep is cut into pieces (pieces.h), whatever the groups: a piece may begin and end inside
// a group. Each piece is swept as if no cluster were open where it begins; the pieces then pass,
// in order, a point where the cluster still open at the end of the piece before is carried into
// the piece (its hits swept again until the two sweeps agree) and the clusters are numbered; they
// are formatted apart and written in order.

class Sweeper {
 public:
  Sweeper(const HitTable& table, const Joining& joining, Output& out, OutputFormat format,
          std::size_t block_room, const TallyPlan& plan)
      : table_(table),
        input_(table.text.begin()),
        joining_(joining),
        out_(out),
        format_(format),
        block_room_(block_room),
        plan_(plan) {}

  // Returns the number of clusters written, or nothing when memory ran out.
  std::optional<std::uint64_t> Run(int threads) {
    const std::size_t hits = table_.hits.size();
    const std::size_t pieces = PieceCount(hits);
    if (threads == 1) {
      // One thread has no piece to wait for: each piece goes on from the one before.
      OutputBlock block;
      ClusterWriter writer(format_, plan_);
      for (std::size_t i = 0; i < pieces && !stopped_.load(); ++i) {
        UnlessStopped([&] {
          block.Clear();
          SweepInOrder(PieceBegin(i), PieceEnd(i, hits), block, writer);
          out_.Write(block);
          if (out_.error() != 0) stopped_.store(true);
        });
      }
      counts_.Merge(writer.counts());
      return Result();
    }
    // More pieces are in work than threads, so that a thread that has formatted its piece goes
    // on to the next one instead of waiting for its turn to write, and the writes follow each
    // other as fast as the output takes them. Within a room, each slot's block may hold a cluster
    // past its share and grows in its turn to the room: there, a slot for each thread.
    const std::size_t slots = static_cast<std::size_t>(threads) *
                              (block_room_ == SIZE_MAX ? limits::kPiecesPerThread : 1);
    // The slots' blocks, formatted ahead of their turn, share the room.
    const std::size_t share = block_room_ / slots;
    std::vector<Slot> slot(slots);
    for (Slot& each : slot) each.writer.emplace(format_, plan_);
    InOrder numbering;
    InOrderHandOff writing(slots);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t i = 0; i < pieces; ++i) {
      // The piece that had the slot before is written first (the loop's handing out of pieces
      // promises no order between the threads).
      if (i >= slots) writing.Wait(i - slots + 1);
      Slot& mine = slot[i % slots];
      const std::size_t first = PieceBegin(i);
      const std::size_t end = PieceEnd(i, hits);
      UnlessStopped([&] { Sweep(first, end, mine.found); });
      numbering.Wait(i);
      UnlessStopped([&] { Number(end, mine.found); });
      numbering.Pass(i);
      UnlessStopped([&] {
        mine.block.Clear();
        mine.formatted = FormatAhead(mine.found, share, mine.block, *mine.writer);
      });
      writing.HandOver(i, [&](std::size_t k) { WriteInTurn(slot[k % slots]); });
    }
    for (const Slot& each : slot) counts_.Merge(each.writer->counts());
    return Result();
  }

  // The clusters of each sequence in genome order: the clusters of its groups merged, the one of
  // least start written first (of equal starts, the one of the group first in walk order). The
  // clusters are first found as Run finds them, on `threads` threads, and kept as marks. Within a
  // room, whose share the marks could outgrow, each group's clusters are found one at a time as
  // they are merged, on one thread.
  std::optional<std::uint64_t> RunInGenomeOrder(int threads) {
    if (block_room_ != SIZE_MAX) return MergeInGenomeOrder(nullptr);
    ClusterMarks marks;
    UnlessStopped([&] { FindClusters(threads, marks); });
    if (stopped_.load()) return Result();
    number_ = 0;
    std::vector<Stretch> stretches;
    UnlessStopped([&] {
      marks.CountOpens();
      stretches = Stretches(marks);
    });
    if (stopped_.load()) return Result();
    return MergeStretches(marks, stretches, threads);
  }

  std::optional<std::uint64_t> Result() const {
    if (out_of_memory_.load() || fault_) return std::nullopt;
    return number_;
  }

  // What the clusters written add up to, the groups those of the table that hold hits.
  ClusterCounts Counts() const {
    ClusterCounts counts = counts_;
    for (std::size_t g = 0; g < table_.group_count(); ++g) {
      if (GroupEnd(g) > table_.groups[g].first) ++counts.groups;
    }
    return counts;
  }

  // The fault of a member that ended the report, in the order of the report.
  const std::optional<TallyFault>& fault() const { return fault_; }

 private:
  // The clusters of the table as Run finds them, in walk order: a bit for each hit that opens
  // one, and the end of each, by its place in walk order. Eight bytes a cluster and a bit a hit.
  struct ClusterMarks {
    std::vector<std::uint64_t> opens;
    std::vector<std::uint64_t> ends;

    void Keep(const FoundCluster& cluster) {
      opens[cluster.first / 64] |= std::uint64_t{1} << (cluster.first % 64);
      ends.push_back(cluster.end);
    }
    // The number of clusters that hits [first, end) open.
    std::uint64_t OpenedIn(std::size_t first, std::size_t end) const {
      std::uint64_t count = 0;
      for (std::size_t hit = first; hit < end;) {
        const std::size_t word_end = std::min(end, (hit / 64 + 1) * 64);
        const std::uint64_t bits = opens[hit / 64] >> (hit % 64);
        const std::size_t width = word_end - hit;
        count += static_cast<std::uint64_t>(
            std::popcount(width == 64 ? bits : bits & ((std::uint64_t{1} << width) - 1)));
        hit = word_end;
      }
      return count;
    }
    // The clusters opened before the hits of each word of `opens`, once counted.
    std::vector<std::uint64_t> opened_before;

    // Counts the clusters opened before each word, once every cluster is kept.
    void CountOpens() {
      opened_before.resize(opens.size());
      std::uint64_t count = 0;
      for (std::size_t w = 0; w < opens.size(); ++w) {
        opened_before[w] = count;
        count += static_cast<std::uint64_t>(std::popcount(opens[w]));
      }
    }
    // The number of clusters that the hits before `hit` open: the walk order of the cluster that
    // `hit` opens. REQUIRES: CountOpens() done.
    std::uint64_t OpenedBefore(std::size_t hit) const {
      const std::uint64_t below = (std::uint64_t{1} << (hit % 64)) - 1;
      return opened_before[hit / 64] +
             static_cast<std::uint64_t>(std::popcount(opens[hit / 64] & below));
    }
    // The first hit from `hit` on, below `end`, that opens a cluster, or `end`.
    std::size_t OpenFrom(std::size_t hit, std::size_t end) const {
      if (hit >= end) return end;
      if ((opens[hit / 64] >> (hit % 64) & 1) != 0) return hit;
      return NextOpen(hit, end);
    }
    // The first hit after `hit`, below `end`, that opens a cluster, or `end`.
    std::size_t NextOpen(std::size_t hit, std::size_t end) const {
      for (std::size_t at = hit + 1; at < end;) {
        const std::uint64_t bits = opens[at / 64] >> (at % 64);
        if (bits != 0) return std::min(end, at + static_cast<std::size_t>(std::countr_zero(bits)));
        at = (at / 64 + 1) * 64;
      }
      return end;
    }
  };

  // Finds every cluster of the table as Run does, on `threads` threads, into `marks`: each piece
  // swept apart, and its clusters numbered and kept in the order of the pieces.
  void FindClusters(int threads, ClusterMarks& marks) {
    const std::size_t hits = table_.hits.size();
    const std::size_t pieces = PieceCount(hits);
    marks.opens.assign(hits / 64 + 1, 0);
    if (threads == 1) {
      for (std::size_t i = 0; i < pieces && !stopped_.load(); ++i) {
        UnlessStopped([&] {
          const std::size_t end = PieceEnd(i, hits);
          const FoundCluster open = SweepRange(
              PieceBegin(i), end, carried_,
              [&marks](const FoundCluster& cluster, const Group&) { marks.Keep(cluster); });
          carried_.reset();
          if (GoesOn(open, end)) {
            carried_ = open;
          } else {
            marks.Keep(open);
          }
        });
      }
      return;
    }
    InOrder numbering;
#pragma omp parallel num_threads(threads)
    {
      std::vector<FoundCluster> found;
#pragma omp for schedule(dynamic, 1)
      for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t end = PieceEnd(i, hits);
        UnlessStopped([&] { Sweep(PieceBegin(i), end, found); });
        numbering.Wait(i);
        UnlessStopped([&] {
          Number(end, found);
          for (const FoundCluster& cluster : found) marks.Keep(cluster);
        });
        numbering.Pass(i);
      }
    }
  }

  // A stretch in genome order: the clusters of groups [first_group, end_group) whose start lies
  // in [from, to), numbered on from `before` (the clusters before it in genome order). A stretch
  // cut from a sequence holds that sequence's groups alone; whole sequences of few hits share
  // one. Stretches are merged and formatted apart, and written in order.
  struct Stretch {
    std::size_t first_group;
    std::size_t end_group;
    std::uint64_t from;
    std::uint64_t to;
    std::uint64_t before = 0;
    bool sequence_begins = false;  // no cluster of the sequence comes before the stretch
  };

  // The first hit of group `g` whose start is at least `start`.
  std::size_t FirstFrom(std::size_t g, std::uint64_t start) const {
    const Hit* const begin = table_.hits.data() + table_.groups[g].first;
    const Hit* const end = table_.hits.data() + GroupEnd(g);
    const Hit* const at = std::lower_bound(
        begin, end, start, [](const Hit& hit, std::uint64_t s) { return hit.start < s; });
    return static_cast<std::size_t>(at - table_.hits.data());
  }

  // The end of the groups of the sequence whose first group is `g`.
  std::size_t SequenceEnd(std::size_t g) const {
    const std::size_t groups = table_.group_count();
    const Group first = table_.GroupAt(g);
    std::size_t end = g + 1;
    while (end < groups && table_.GroupAt(end).sequence == first.sequence) ++end;
    return end;
  }

  // Cuts each sequence of more than limits::kPieceHits hits into stretches of about that many,
  // at the starts of evenly spaced hits of its largest group, and joins the sequences of fewer
  // into stretches of at least that many, so that the stretches are about as many as the pieces
  // of the sweep. REQUIRES: marks.CountOpens() done.
  std::vector<Stretch> Stretches(const ClusterMarks& marks) const {
    std::vector<Stretch> stretches;
    const std::size_t groups = table_.group_count();
    // The whole sequences not yet in a stretch: their first group, and their hits.
    std::size_t joined_first = 0;
    std::size_t joined_hits = 0;
    const auto join_up_to = [&](std::size_t g) {
      if (joined_first < g) stretches.push_back(StretchOf(marks, joined_first, g, 0, UINT64_MAX));
      joined_first = g;
      joined_hits = 0;
    };
    for (std::size_t g = 0; g < groups;) {
      const std::size_t end = SequenceEnd(g);
      const std::size_t hits = GroupEnd(end - 1) - table_.groups[g].first;
      if (hits <= limits::kPieceHits) {
        joined_hits += hits;
        g = end;
        if (joined_hits >= limits::kPieceHits) join_up_to(g);
        continue;
      }
      join_up_to(g);
      std::size_t largest = g;
      for (std::size_t k = g; k < end; ++k) {
        if (GroupEnd(k) - table_.groups[k].first >
            GroupEnd(largest) - table_.groups[largest].first) {
          largest = k;
        }
      }
      const std::size_t cuts = PieceCount(hits);
      const std::size_t largest_first = table_.groups[largest].first;
      const std::size_t largest_hits = GroupEnd(largest) - largest_first;
      std::uint64_t from = 0;
      for (std::size_t c = 1; c <= cuts; ++c) {
        std::uint64_t to = UINT64_MAX;
        if (c < cuts) {
          const std::size_t at = largest_first + largest_hits / cuts * c;
          if (at >= GroupEnd(largest)) continue;
          to = table_.hits[at].start;
          if (to <= from) continue;
        }
        stretches.push_back(StretchOf(marks, g, end, from, to));
        from = to;
      }
      g = end;
      joined_first = g;
    }
    join_up_to(groups);
    return stretches;
  }

  Stretch StretchOf(const ClusterMarks& marks, std::size_t g, std::size_t end, std::uint64_t from,
                    std::uint64_t to) const {
    const std::uint64_t sequence_before = marks.OpenedBefore(table_.groups[g].first);
    std::uint64_t before = sequence_before;
    for (std::size_t k = g; k < end && from > 0; ++k) {
      before += marks.OpenedBefore(FirstFrom(k, from)) - marks.OpenedBefore(table_.groups[k].first);
    }
    return {g, end, from, to, before, before == sequence_before};
  }

  // Merges the clusters of `stretch` by start into `block`, each sequence's apart, numbered on
  // from its `before`; the number of the last one in `last`. False, the cluster of a member's
  // fault left out and none after it formatted, on that fault.
  bool MergeStretch(const ClusterMarks& marks, const Stretch& stretch, OutputBlock& block,
                    ClusterWriter& writer, std::uint64_t& last) const {
    std::uint64_t number = stretch.before;
    bool sequence_begins = stretch.sequence_begins;
    for (std::size_t g = stretch.first_group; g < stretch.end_group;) {
      const std::size_t end = std::min(stretch.end_group, SequenceEnd(g));
      if (!MergeSequencePart(marks, {g, end, stretch.from, stretch.to}, sequence_begins, number,
                             block, writer, last)) {
        return false;
      }
      sequence_begins = true;
      g = end;
    }
    return true;
  }

  // Merges the clusters of `part`, groups of one sequence, into `block`, numbered on from
  // `number`, which it leaves at the last; the first marked as its sequence's first when
  // `sequence_begins`. False on a member's fault, as MergeStretch.
  bool MergeSequencePart(const ClusterMarks& marks, const Stretch& stretch, bool sequence_begins,
                         std::uint64_t& number, OutputBlock& block, ClusterWriter& writer,
                         std::uint64_t& last) const {
    // The clusters waiting, the one to write first on top, each with the hit where its group's
    // part of the stretch ends. The records of a group's part are asked for ahead of their turn
    // from its first waiting hit on (`part_first`): the sweep that marked the clusters read them
    // long before, and a text format's member, named by its whole line, is read again in full.
    struct Waiting {
      FoundCluster cluster;
      std::uint64_t walk;
      std::size_t part_first;
      std::size_t part_end;
      RecordFetcher records;
    };
    std::vector<Waiting> next;
    const auto later = [](const Waiting& a, const Waiting& b) {
      return a.cluster.start != b.cluster.start ? a.cluster.start > b.cluster.start
                                                : a.cluster.group > b.cluster.group;
    };
    for (std::size_t k = stretch.first_group; k < stretch.end_group; ++k) {
      const std::size_t part_end =
          stretch.to == UINT64_MAX ? GroupEnd(k) : FirstFrom(k, stretch.to);
      const std::size_t at = marks.OpenFrom(FirstFrom(k, stretch.from), part_end);
      if (at == part_end) continue;
      const std::uint64_t walk = marks.OpenedBefore(at);
      next.push_back(
          {MarkedCluster(marks, at, k, walk), walk, at, part_end, RecordFetcher(input_)});
      std::push_heap(next.begin(), next.end(), later);
    }
    while (!next.empty()) {
      std::pop_heap(next.begin(), next.end(), later);
      Waiting waiting = next.back();
      next.pop_back();
      FoundCluster cluster = waiting.cluster;
      cluster.number = ++number;
      cluster.sequence_begins = std::exchange(sequence_begins, false);
      const std::span<const Hit> part(table_.hits.data() + waiting.part_first,
                                      waiting.part_end - waiting.part_first);
      waiting.records.Through(cluster.first + cluster.count - waiting.part_first, part);
      if (!Print(cluster, table_.GroupAt(cluster.group), block, writer)) return false;
      last = number;
      const std::size_t after = cluster.first + cluster.count;
      // The hits of a group's next clusters are asked for ahead: the merge reads them from
      // groups that take turns, a stride the fetches of the processor do not follow.
      if (after + ahead::kMergedHits < waiting.part_end)
        FetchToRead(&table_.hits[after + ahead::kMergedHits]);
      if (after < waiting.part_end) {
        next.push_back({MarkedCluster(marks, after, cluster.group, waiting.walk + 1),
                        waiting.walk + 1, waiting.part_first, waiting.part_end, waiting.records});
        std::push_heap(next.begin(), next.end(), later);
      }
    }
    return true;
  }

  // Merges and formats the stretches on `threads` threads, each into a slot's block, and writes
  // them in order, as Run does its pieces.
  std::optional<std::uint64_t> MergeStretches(const ClusterMarks& marks,
                                              const std::vector<Stretch>& stretches, int threads) {
    const std::size_t slots = static_cast<std::size_t>(threads) * limits::kPiecesPerThread;
    std::vector<StretchSlot> slot(std::min(slots, std::max<std::size_t>(1, stretches.size())));
    for (StretchSlot& each : slot) each.writer.emplace(format_, plan_);
    const auto merge = [&](std::size_t i, StretchSlot& mine) {
      UnlessStopped([&] {
        mine.block.Clear();
        mine.last = 0;
        mine.whole = MergeStretch(marks, stretches[i], mine.block, *mine.writer, mine.last);
      });
    };
    const auto write = [&](StretchSlot& mine) {
      UnlessStopped([&] {
        out_.Write(mine.block);
        number_ = std::max(number_, mine.last);
        // The clusters before a member's fault are written; the fault ends the report.
        if (!mine.whole) Fail(*mine.writer);
        if (out_.error() != 0) stopped_.store(true, std::memory_order_relaxed);
      });
    };
    if (threads == 1) {
      for (std::size_t i = 0; i < stretches.size() && !stopped_.load(); ++i) {
        merge(i, slot[0]);
        write(slot[0]);
      }
    } else {
      InOrderHandOff writing(slot.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
      for (std::size_t i = 0; i < stretches.size(); ++i) {
        if (i >= slot.size()) writing.Wait(i - slot.size() + 1);
        StretchSlot& mine = slot[i % slot.size()];
        merge(i, mine);
        writing.HandOver(i, [&](std::size_t k) { write(slot[k % slot.size()]); });
      }
    }
    for (const StretchSlot& each : slot) counts_.Merge(each.writer->counts());
    return Result();
  }

  struct alignas(kCacheLineBytes) StretchSlot {
    OutputBlock block;
    std::optional<ClusterWriter> writer;
    std::uint64_t last = 0;  // the number of the last cluster in `block`
    bool whole = true;       // no member's fault ended the stretch
  };

  // A cluster waiting in the merge, with its place in walk order (which indexes the marks).
  struct Pending {
    FoundCluster cluster;
    std::uint64_t walk;
  };

  // The merge of each sequence's clusters by start, written in that order and numbered so: from
  // `marks`, or, without them, found group by group as the merge reaches them.
  std::optional<std::uint64_t> MergeInGenomeOrder(const ClusterMarks* marks) {
    OutputBlock block;
    ClusterWriter writer(format_, plan_);
    std::vector<Pending> next;  // a heap, the cluster to write first on top
    const auto later = [](const Pending& a, const Pending& b) {
      return a.cluster.start != b.cluster.start ? a.cluster.start > b.cluster.start
                                                : a.cluster.group > b.cluster.group;
    };
    const auto cluster_at = [&](std::size_t at, std::size_t g, std::uint64_t walk) {
      return marks != nullptr ? MarkedCluster(*marks, at, g, walk) : ClusterFrom(at, g);
    };
    const std::size_t groups = table_.group_count();
    std::uint64_t walk_before = 0;  // the clusters of the groups before g
    for (std::size_t g = 0; g < groups && !stopped_.load();) {
      const Group first = table_.GroupAt(g);
      std::size_t end = g + 1;
      while (end < groups && table_.GroupAt(end).sequence == first.sequence) ++end;
      UnlessStopped([&] {
        next.clear();
        for (std::size_t k = g; k < end; ++k) {
          const std::size_t group_first = table_.groups[k].first;
          if (GroupEnd(k) > group_first) {
            next.push_back({cluster_at(group_first, k, walk_before), walk_before});
            std::push_heap(next.begin(), next.end(), later);
          }
          if (marks != nullptr) walk_before += marks->OpenedIn(group_first, GroupEnd(k));
        }
        bool sequence_begins = true;
        while (!next.empty() && out_.error() == 0 && !fault_) {
          std::pop_heap(next.begin(), next.end(), later);
          const Pending pending = next.back();
          next.pop_back();
          FoundCluster cluster = pending.cluster;
          cluster.number = ++number_;
          cluster.sequence_begins = std::exchange(sequence_begins, false);
          if (!PrintInTurn(cluster, table_.GroupAt(cluster.group), block, writer)) {
            // The clusters before a member's fault in genome order are written; it ends the
            // report.
            Fail(writer);
            break;
          }
          WriteOnceHeld(block);
          const std::size_t after = cluster.first + cluster.count;
          if (after < GroupEnd(cluster.group)) {
            next.push_back({cluster_at(after, cluster.group, pending.walk + 1), pending.walk + 1});
            std::push_heap(next.begin(), next.end(), later);
          }
        }
        out_.Write(block);
        block.Clear();
        if (out_.error() != 0) stopped_.store(true);
      });
      g = end;
    }
    counts_.Merge(writer.counts());
    return Result();
  }

  // The cluster that hit `at` of group `g` opens, the `walk`-th of the table in walk order, as
  // `marks` keep it: its members run to the next hit that opens one, or to the group's end.
  FoundCluster MarkedCluster(const ClusterMarks& marks, std::size_t at, std::size_t g,
                             std::uint64_t walk) const {
    const std::size_t last = marks.NextOpen(at, GroupEnd(g));
    return {{table_.hits[at].start, marks.ends[walk]}, at, last - at, g};
  }

  // Does `step` unless the work has stopped (the report cannot be written, or memory ran out);
  // memory that runs out stops it. Nothing may leave a thread of the loop but by its end.
  template <typename Step>
  void UnlessStopped(Step step) {
    if (stopped_.load(std::memory_order_relaxed)) return;
    try {
      step();
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true);
      stopped_.store(true, std::memory_order_relaxed);
    }
  }

  // Each thread writes its slot's block and counts with every line: slots have cache lines of
  // their own.
  struct alignas(kCacheLineBytes) Slot {
    std::vector<FoundCluster> found;
    std::size_t formatted = 0;  // the clusters of `found` in `block`
    OutputBlock block;
    std::optional<ClusterWriter> writer;
  };

  // Writes the block of a slot whose piece's turn it is, then what did not fit into it ahead.
  void WriteInTurn(Slot& slot) {
    UnlessStopped([&] {
      out_.Write(slot.block);
      // The clusters before a member's fault are written; the fault ends the report.
      if (slot.writer->tally().fault()) {
        Fail(*slot.writer);
      } else if (slot.formatted < slot.found.size()) {
        // What did not fit ahead is formatted now, in order, and written as it grows.
        slot.block.Clear();
        FormatInTurn(slot.found, slot.formatted, slot.block, *slot.writer);
        out_.Write(slot.block);
      }
      if (out_.error() != 0) stopped_.store(true, std::memory_order_relaxed);
    });
  }

  // Ends the report at the fault of `writer`'s member, once what came before it is written.
  void Fail(const ClusterWriter& writer) {
    fault_ = writer.tally().fault();
    stopped_.store(true, std::memory_order_relaxed);
  }

  // The index, in walk order, of the group that holds hit `hit`.
  std::size_t GroupOf(std::size_t hit) const {
    const PlacedGroup* const groups = table_.groups.data();
    const PlacedGroup* const after =
        std::upper_bound(groups, groups + table_.group_count(), hit,
                         [](std::size_t h, const PlacedGroup& group) { return h < group.first; });
    return static_cast<std::size_t>(after - groups) - 1;
  }
  std::size_t GroupEnd(std::size_t g) const { return table_.groups[g + 1].first; }

  // Sweeps hits [first, end) (first > 0 or `open` given: `open` is the cluster open before
  // `first`, if any, in the group of hit first - 1), handing each cluster as it closes to
  // `closed(cluster, group)`. Returns the cluster still open at `end`.
  template <typename Closed>
  FoundCluster SweepRange(std::size_t first, std::size_t end, std::optional<FoundCluster> open,
                          Closed closed) {
    const std::span<const Hit> hits(table_.hits.data() + first, end - first);
    RecordFetcher records(input_);
    std::size_t g = GroupOf(first);
    Group group = table_.GroupAt(g);
    // The group before `group`, once known.
    Group before;
    bool before_known = false;
    std::size_t group_end = GroupEnd(g);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      records.Before(i, hits);
      const std::size_t at = first + i;
      if (at == group_end) {
        ++g;
        before = group;
        before_known = true;
        group = table_.GroupAt(g);
        group_end = GroupEnd(g);
      }
      const Hit& hit = hits[i];
      const std::uint64_t hit_end = EndOf(input_, group, hit);
      if (open && open->Takes(open->group == g, hit.start, hit_end, joining_)) {
        ++open->count;
        open->ordered = open->ordered && hit.start <= hit_end;
        continue;
      }
      if (at == group.first && g > 0 && !before_known) {
        before = table_.GroupAt(g - 1);
        before_known = true;
      }
      if (open) closed(*open, open->group == g ? group : before);
      // The first cluster of a group whose sequence is not its predecessor's begins a sequence.
      const bool sequence_begins =
          at == group.first && (g == 0 || before.sequence != group.sequence);
      open = FoundCluster{{hit.start, hit_end}, at, 1, g, sequence_begins, hit.start <= hit_end};
    }
    return *open;
  }

  // The cluster that hit `at` of group `g` opens: the hits after it that join it, to the end of
  // the group.
  FoundCluster ClusterFrom(std::size_t at, std::size_t g) const {
    const Group group = table_.GroupAt(g);
    const std::size_t group_end = GroupEnd(g);
    const Hit& first = table_.hits[at];
    const std::uint64_t first_end = EndOf(input_, group, first);
    FoundCluster open{{first.start, first_end}, at, 1, g, false, first.start <= first_end};
    for (std::size_t i = at + 1; i < group_end; ++i) {
      const Hit& hit = table_.hits[i];
      const std::uint64_t hit_end = EndOf(input_, group, hit);
      if (!open.Takes(true, hit.start, hit_end, joining_)) break;
      ++open.count;
      open.ordered = open.ordered && hit.start <= hit_end;
    }
    return open;
  }

  // Sweeps hits [first, end), each group begun there with no cluster open, into `found` (the last
  // cluster of each group part included, open or not).
  void Sweep(std::size_t first, std::size_t end, std::vector<FoundCluster>& found) {
    found.clear();
    found.push_back(SweepRange(
        first, end, std::nullopt,
        [&found](const FoundCluster& cluster, const Group&) { found.push_back(cluster); }));
  }

  // Sweeps and formats hits [first, end) on from the piece before, in order: each cluster
  // numbered and formatted as it closes, while its records are at hand.
  void SweepInOrder(std::size_t first, std::size_t end, OutputBlock& block, ClusterWriter& writer) {
    const auto print = [&](FoundCluster cluster, const Group& group) {
      cluster.number = ++number_;
      if (!fault_ && !PrintInTurn(cluster, group, block, writer)) Fail(writer);
    };
    const FoundCluster open = SweepRange(first, end, carried_, print);
    carried_.reset();
    if (GoesOn(open, end)) {
      carried_ = open;
    } else {
      print(open, table_.GroupAt(open.group));
    }
  }

  // True when `open`, a cluster open at `end` (the end of a piece), takes the hit there: then it
  // is carried into the next piece. Otherwise it closes in its piece, and is printed there: a
  // cluster is always printed with the piece that holds its last member, so that what is written
  // with which piece does not depend on how the sweep was cut.
  bool GoesOn(const FoundCluster& open, std::size_t end) const {
    if (GroupEnd(open.group) <= end) return false;
    const Hit& next = table_.hits[end];
    return Overlap(open.start, open.end, next.start,
                   EndOf(input_, table_.GroupAt(open.group), next), joining_);
  }

  // In order: carries the cluster left open by the piece before into this piece (hits
  // [first, end)), holds back the cluster this piece leaves open when it goes on, and numbers the
  // rest.
  void Number(std::size_t end, std::vector<FoundCluster>& found) {
    if (carried_) CarryInto(end, found);
    carried_.reset();
    if (!found.empty() && GoesOn(found.back(), end)) {
      carried_ = found.back();
      found.pop_back();
    }
    for (FoundCluster& cluster : found) cluster.number = ++number_;
  }

  // Carries the cluster left open by the piece before into the first group part of the piece
  // that ends at `end`: the piece's own clusters join it while the first hit of each does. A hit
  // that joined a cluster also joins one that began before it and reaches at least as far, so a
  // whole cluster joins with its first hit; only where a hit's end is below its start and the
  // distance can join (the test of distances between end points is then not monotone) are the
  // hits swept again one by one. From the first cluster that does not join, the two sweeps agree.
  void CarryInto(std::size_t end, std::vector<FoundCluster>& found) {
    FoundCluster open = *carried_;
    const std::size_t g = open.group;
    const Group group = table_.GroupAt(g);
    const bool only_overlaps_join = joining_.only_overlaps();
    std::size_t k = 0;
    for (; k < found.size() && found[k].group == g; ++k) {
      const FoundCluster& next = found[k];
      if (!next.ordered && !only_overlaps_join) {
        ResweepInto(open, k, std::min(GroupEnd(g), end), group, found);
        return;
      }
      const std::uint64_t first_end = EndOf(input_, group, table_.hits[next.first]);
      // The cluster joins with its first hit, and reaches as far as all of its hits.
      if (!open.Takes(true, next.start, first_end, joining_)) break;
      open.end = std::max(open.end, next.end);
      open.count += next.count;
      open.ordered = open.ordered && next.ordered;
    }
    found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(k));
    found.insert(found.begin(), open);
  }

  // Sweeps the hits of `found`'s clusters from cluster k on, to `part_end`, again one by one from
  // `open`, until it opens a cluster where the piece's own sweep did.
  void ResweepInto(FoundCluster open, std::size_t k, std::size_t part_end, const Group& group,
                   std::vector<FoundCluster>& found) {
    const std::size_t g = open.group;
    std::vector<FoundCluster> merged;
    std::size_t agreed = k;  // the first of `found` that stands as it is
    bool converged = false;
    for (std::size_t at = found[k].first; at < part_end; ++at) {
      while (agreed < found.size() && found[agreed].first < at) ++agreed;
      const Hit& hit = table_.hits[at];
      const std::uint64_t hit_end = EndOf(input_, group, hit);
      if (open.Takes(true, hit.start, hit_end, joining_)) {
        ++open.count;
        open.ordered = open.ordered && hit.start <= hit_end;
        continue;
      }
      merged.push_back(open);
      if (agreed < found.size() && found[agreed].first == at && found[agreed].group == g) {
        converged = true;
        break;
      }
      open = {{hit.start, hit_end}, at, 1, g, false, hit.start <= hit_end};
    }
    if (!converged) {
      // Every cluster of the part was swept again; what is left open goes on.
      while (agreed < found.size() && found[agreed].group == g) ++agreed;
      merged.push_back(open);
    }
    merged.insert(merged.end(), found.begin() + static_cast<std::ptrdiff_t>(agreed), found.end());
    found = std::move(merged);
  }

  // Formats the clusters of `found` into `block`, ahead of their turn, while the block holds at
  // most `share` bytes and they are not to be written in parts. Returns how many it formatted.
  // A cluster whose members' fault it meets is left out, and ends the formatting.
  std::size_t FormatAhead(const std::vector<FoundCluster>& found, std::size_t share,
                          OutputBlock& block, ClusterWriter& writer) const {
    std::size_t g = SIZE_MAX;
    Group group;
    if (found.empty()) return 0;
    // The clusters' hits follow each other: their records are asked for ahead across clusters,
    // as the sweep of one thread asks for them, since they have left the cache since the sweep
    // of the piece read them.
    const std::size_t first_hit = found.front().first;
    const std::span<const Hit> hits(table_.hits.data() + first_hit,
                                    found.back().first + found.back().count - first_hit);
    RecordFetcher records(input_);
    for (std::size_t k = 0; k < found.size(); ++k) {
      const FoundCluster& cluster = found[k];
      if (block.text().size() > share || WrittenInParts(cluster) || HeldInTurn(cluster, writer)) {
        return k;
      }
      records.Through(cluster.first + cluster.count - first_hit, hits);
      if (cluster.group != g) {
        g = cluster.group;
        group = table_.GroupAt(g);
      }
      if (!Print(cluster, group, block, writer)) return k;
    }
    return found.size();
  }

  // Formats the clusters of `found` from `from` on into `block` in their turn, writing it out as
  // it outgrows the room.
  void FormatInTurn(const std::vector<FoundCluster>& found, std::size_t from, OutputBlock& block,
                    ClusterWriter& writer) {
    for (std::size_t k = from; k < found.size(); ++k) {
      if (!PrintInTurn(found[k], table_.GroupAt(found[k].group), block, writer)) {
        Fail(writer);
        return;
      }
    }
  }

  // Within a room, a large cluster whose summary holds every member is summed up by one thread
  // at a time, in its turn, so that the tallies together hold one such cluster at most.
  bool HeldInTurn(const FoundCluster& cluster, const ClusterWriter& writer) const {
    return block_room_ != SIZE_MAX && cluster.count > limits::kPartedCluster &&
           writer.tally().holds_every_member();
  }

  // Within a room, a cluster of many members that leave lines is written a member at a time.
  bool WrittenInParts(const FoundCluster& cluster) const {
    return block_room_ != SIZE_MAX && cluster.count > limits::kPartedCluster &&
           RowOf(format_).member_lines;
  }

  // Prints `cluster` into `block` in its turn, and writes the block once it outgrows the room.
  // False, the cluster left out, on a fault of a member.
  bool PrintInTurn(const FoundCluster& cluster, const Group& group, OutputBlock& block,
                   ClusterWriter& writer) {
    if (WrittenInParts(cluster)) {
      PrintInParts(cluster, group, block, writer);
    } else if (!Print(cluster, group, block, writer)) {
      return false;
    }
    WriteIfFull(block);
    return true;
  }

  // Writes `block` once it holds what the merge in genome order may hold, or outgrows the room.
  void WriteOnceHeld(OutputBlock& block) {
    if (block.text().size() < std::min(block_room_, limits::kGenomeOrderHeld)) return;
    out_.Write(block);
    block.Clear();
  }

  void WriteIfFull(OutputBlock& block) {
    if (block.text().size() <= block_room_) return;
    out_.Write(block);
    block.Clear();
  }

  // Prints `cluster` as Print does, from its members' texts, writing `block` out whenever it
  // outgrows the room.
  void PrintInParts(const FoundCluster& cluster, const Group& group, OutputBlock& block,
                    ClusterWriter& writer) {
    if (cluster.sequence_begins) block.SequenceBegins(group.sequence);
    const ClusterBounds bounds{cluster.number, cluster.start, cluster.end};
    // Only the tables of one line a cluster take their members, and they are never written in
    // parts: the members are not taken.
    writer.Open();
    writer.Start(block, group, bounds, cluster.count);
    const std::span<const Hit> members(table_.hits.data() + cluster.first, cluster.count);
    RecordFetcher records(input_);
    for (std::size_t i = 0; i < members.size() && out_.error() == 0; ++i) {
      records.Before(i, members);
      writer.Member(block, group, FindRecordText(input_, group, members[i]), cluster.number);
      WriteIfFull(block);
    }
    writer.End(block, group, bounds, cluster.count);
  }

  // Prints `cluster` into `block`; false, with nothing of the cluster printed, on a fault of a
  // member.
  bool Print(const FoundCluster& cluster, const Group& group, OutputBlock& block,
             ClusterWriter& writer) const {
    const OutputBlock::Mark before = block.MarkNow();
    if (cluster.sequence_begins) block.SequenceBegins(group.sequence);
    if (writer.Write(block, input_, group,
                     {cluster.number, cluster.start, cluster.end,
                      std::span<const Hit>(table_.hits.data() + cluster.first, cluster.count)})) {
      return true;
    }
    block.CutTo(before);
    return false;
  }

  const HitTable& table_;
  const char* input_;
  Joining joining_;
  Output& out_;
  OutputFormat format_;
  std::size_t block_room_;
  const TallyPlan& plan_;
  std::atomic<bool> stopped_{false};
  // Set in the order of the report, by the piece whose turn it is.
  std::optional<TallyFault> fault_;
  std::atomic<bool> out_of_memory_{false};
  // What the clusters written add up to, once the sweep is done.
  ClusterCounts counts_;
  // The state of the numbering point, touched by one piece at a time.
  std::optional<FoundCluster> carried_;
  std::uint64_t number_ = 0;
};

}  // namespace

std::optional<std::uint64_t> ClusterGroups(const HitTable& table, const Joining& joining,
                                           Output& out, OutputFormat format, int threads,
                                           std::size_t block_room, const TallyPlan& plan,
                                           std::optional<TallyFault>* fault, bool genome_order,
                                           ClusterCounts* counts) {
  Sweeper sweeper(table, joining, out, format, block_room, plan);
  std::optional<std::uint64_t> clusters =
      genome_order ? sweeper.RunInGenomeOrder(threads) : sweeper.Run(threads);
  if (fault != nullptr) *fault = sweeper.fault();
  if (counts != nullptr) *counts = sweeper.Counts();
  return clusters;
}

}  // namespace hitsweep
