#include "scale/genome_order.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "base/thresholds.h"
#include "cluster/join.h"
#include "output/report.h"
#include "scale/run_ranges.h"
#include "scale/stream_ranges.h"

namespace hitsweep {

namespace {

// An index entry rides in a run as a hit of a group named by the sequence alone (so that the
// merge orders the clusters of all its orientations together), its start and end the cluster's,
// its order the number of its group in walk order (which breaks ties of start by orientation),
// its name the place of its first member and the number of members in binary, its orientation
// the group's.
struct EntryPlace {
  std::uint64_t block;
  std::uint64_t record;
  std::uint64_t members;
};
static_assert(sizeof(EntryPlace) == 24);

// The runs of the index grow one a sequence that has several groups: past this many times the
// fan-in they are merged down while the index is written, so that their list stays short.
constexpr std::size_t kRunsPerFanIn = 4;

// A text copied with room after it, as a run's record wants of the texts it copies.
class PaddedText {
 public:
  void Assign(std::string_view text) {
    text_.assign(text);
    size_ = text.size();
    text_.resize(size_ + SpillFile::kReadSlack);
  }
  std::string_view view() const { return {text_.data(), size_}; }

 private:
  std::string text_;
  std::size_t size_ = 0;
};

// Writes the entries of the index, in runs whose keys never go back.
class IndexWriter {
 public:
  IndexWriter(GenomePart& index, std::size_t fan_in, const std::string& dir)
      : index_(index), fan_in_(fan_in), dir_(dir) {}

  // Appends the entry of a cluster of group number `group`, whose sequence is `sequence`.
  bool Append(std::string_view sequence, std::string_view orientation, std::uint64_t group,
              std::uint64_t start, std::uint64_t end, EntryPlace place, Error& error) {
    if (in_run_ && sequence == sequence_.view() && group != group_ && !EndRun(error)) {
      return false;
    }
    if (!in_run_) {
      if (!index_.index->Flush(error)) return false;
      run_.begin = index_.index->size();
      in_run_ = true;
      sequence_.Assign({});
      first_ = true;
    }
    const bool new_group = first_ || sequence != sequence_.view();
    if (new_group) sequence_.Assign(sequence);
    group_ = group;
    first_ = false;
    char name[sizeof place];
    std::memcpy(name, &place, sizeof place);
    orientation_.Assign(orientation);
    StreamHit entry;
    entry.sequence = sequence_.view();
    entry.start = start;
    entry.end = end;
    entry.order = group;
    entry.record.name = {name, sizeof name};
    entry.record.orientation = orientation_.view();
    return AppendHit(entry, new_group, *index_.index, error);
  }

  bool Finish(Error& error) {
    if (in_run_ && !EndRun(error)) return false;
    return MergeDown(index_.index, index_.index_runs, fan_in_, dir_, error);
  }

 private:
  // Ends the run being written; merges the runs down when they are many.
  bool EndRun(Error& error) {
    if (!index_.index->Flush(error)) return false;
    run_.end = index_.index->size();
    index_.index_runs.push_back(run_);
    in_run_ = false;
    if (index_.index_runs.size() > kRunsPerFanIn * fan_in_) {
      return MergeDown(index_.index, index_.index_runs, fan_in_, dir_, error);
    }
    return true;
  }

  GenomePart& index_;
  std::size_t fan_in_;
  const std::string& dir_;
  SortedRun run_;
  bool in_run_ = false;
  bool first_ = true;
  PaddedText sequence_;
  PaddedText orientation_;
  std::uint64_t group_ = 0;
};

// Readers of the run of hits, each standing at the hit after the cluster it read last: the next
// cluster of a group is most often where one of them stands. Kept few, a block each.
class MemberReaders {
 public:
  explicit MemberReaders(const GenomePart& index) : index_(index) {}

  // A reader whose hit is the one at `place`; null with `error` set when it cannot be read.
  RunReader* At(EntryPlace place, Error& error) {
    for (Kept& kept : kept_) {
      if (kept.reader && kept.place.block == place.block && kept.place.record == place.record) {
        kept.reader_in_use = true;
        return kept.reader.get();
      }
    }
    Kept& kept = kept_[next_++ % kKept];
    kept.reader = std::make_unique<RunReader>(
        *index_.hits,
        ReaderPlace{place.block, static_cast<std::size_t>(place.record), index_.run.end});
    if (!kept.reader->Next(error)) {
      if (!error) index_.hits->Changed(error);
      return nullptr;
    }
    kept.reader_in_use = true;
    return kept.reader.get();
  }

  // Moves the reader in use on past its last member, to be found there again; false with `error`
  // set when it cannot be read.
  bool Done(Error& error) {
    for (Kept& kept : kept_) {
      if (!kept.reader_in_use) continue;
      kept.reader_in_use = false;
      if (kept.reader->Next(error)) {
        const ReaderPlace at = kept.reader->place();
        kept.place = {at.block, at.record, 0};
      } else {
        kept.reader.reset();
        if (error) return false;
      }
    }
    return true;
  }

 private:
  static constexpr std::size_t kKept = 4;
  struct Kept {
    std::unique_ptr<RunReader> reader;
    EntryPlace place{};
    bool reader_in_use = false;
  };

  const GenomePart& index_;
  Kept kept_[kKept];
  std::size_t next_ = 0;
};

// The one run being read back: each hit where the reader found it.
class ReadBack {
 public:
  explicit ReadBack(const GenomePart& index) : reader_(*index.hits, index.run) {}
  bool Next(Error& error) { return reader_.Next(error); }
  const StreamHit& hit() const { return reader_.hit(); }
  std::uint64_t groups() const { return reader_.groups(); }
  ReaderPlace place() const { return reader_.place(); }

 private:
  RunReader reader_;
};

// The runs merged into the one run as it is written: each hit where a reader of it will find it,
// so that the index is made in the same pass and the run is not read back to make it.
class MergeInto {
 public:
  MergeInto(RunMerger& merger, SpillFile& to) : merger_(merger), to_(to) {}
  bool Next(Error& error) {
    if (!merger_.Next(error)) return false;
    const StreamHit& hit = merger_.hit();
    const bool new_group =
        groups_ == 0 || hit.sequence != sequence_ || hit.orientation != orientation_;
    if (new_group) {
      sequence_.assign(hit.sequence);
      orientation_.assign(hit.orientation);
      ++groups_;
    }
    if (!AppendHit(hit, new_group, to_, error)) return false;
    // The hit's record is what was appended last: its room the last asked for.
    place_ = {to_.last_room_block(), to_.last_room_record(), 0};
    return true;
  }
  const StreamHit& hit() const { return merger_.hit(); }
  std::uint64_t groups() const { return groups_; }
  ReaderPlace place() const { return place_; }

 private:
  RunMerger& merger_;
  SpillFile& to_;
  std::string sequence_;
  std::string orientation_;
  std::uint64_t groups_ = 0;
  ReaderPlace place_;
};

// Sweeps the hits of `hits` into entries of `writer`, counting the groups in `index`.
template <typename Hits>
bool SweepIntoIndex(Hits& hits, const Joining& joining, IndexWriter& writer, GenomePart& index,
                    Error& error) {
  // The cluster open: its group's texts and number, its bounds, its first member and count.
  bool open = false;
  PaddedText sequence;
  PaddedText orientation;
  std::uint64_t group = 0;
  ClusterReach reach;
  EntryPlace place{};
  const auto close = [&] {
    return writer.Append(sequence.view(), orientation.view(), group, reach.start, reach.end, place,
                         error);
  };
  while (hits.Next(error)) {
    const StreamHit& hit = hits.hit();
    const bool same_group = open && hits.groups() == group;
    if (reach.Takes(same_group, hit.start, hit.end, joining)) {
      ++place.members;
      continue;
    }
    if (open && !close()) return false;
    if (!same_group) {
      sequence.Assign(hit.sequence);
      orientation.Assign(hit.orientation);
      group = hits.groups();
      ++index.groups;
    }
    open = true;
    reach = {hit.start, hit.end};
    const ReaderPlace at = hits.place();
    place = {at.block, at.record, 1};
  }
  if (error) return false;
  return !open || close();
}

// Merges the hits of `merger` into the one run of `part` and makes its index as it is written.
bool IndexMergedPart(RunMerger& merger, const IndexPlan& plan, GenomePart& part, Error& error) {
  part.hits = std::make_unique<SpillFile>();
  part.index = std::make_unique<SpillFile>();
  if (!part.hits->Create(plan.dir, error) || !part.index->Create(plan.dir, error)) return false;
  IndexWriter writer(part, plan.fan_in, plan.dir);
  part.run.begin = part.hits->size();
  {
    MergeInto hits(merger, *part.hits);
    if (!SweepIntoIndex(hits, plan.joining, writer, part, error)) return false;
  }
  if (!part.hits->Flush(error)) return false;
  part.run.end = part.hits->size();
  return writer.Finish(error);
}

// Cuts `runs` of `spill` into `ranges` of whole sequences for the threads of `plan`; false when
// they are better indexed as one part: one thread, memory for one, or runs that cannot be cut
// (whose faults the merge on one thread then meets where it would have).
bool CutIntoParts(const SpillFile& spill, const std::vector<SortedRun>& runs, const IndexPlan& plan,
                  std::vector<RunRange>& ranges) {
  const int threads = RangeThreads(spill, runs.size(), plan.merge_bytes, plan.threads);
  if (threads < 2) return false;
  Error cut_error;
  if (!CutRunsIntoRanges(spill, runs, static_cast<std::size_t>(threads) * limits::kRangesPerThread,
                         threads, ranges, cut_error)) {
    return false;
  }
  return ranges.size() > 1;
}

// Indexes each of `ranges` of `spill` as a part of `index`, on the threads of `plan`. The first
// range in order that fails sets `error`, as the merge on one thread would meet it first.
bool IndexPartsOnThreads(const SpillFile& spill, const std::vector<RunRange>& ranges,
                         const IndexPlan& plan, GenomeIndex& index, Error& error) {
  index.parts.resize(ranges.size());
  std::vector<std::optional<Error>> failures(ranges.size());
  std::atomic<bool> failed{false};
  const int threads = std::min<int>(
      RangeThreads(spill, ranges.front().starts.size(), plan.merge_bytes, plan.threads),
      static_cast<int>(ranges.size()));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    if (failed.load(std::memory_order_relaxed)) continue;
    Error part_error;
    bool indexed = false;
    try {
      RunMerger merger(spill, ranges[r]);
      indexed = IndexMergedPart(merger, plan, index.parts[r], part_error);
    } catch (const std::bad_alloc&) {
      part_error = Error::OutOfMemory("");
    }
    if (!indexed) {
      failures[r] = part_error;
      failed.store(true, std::memory_order_relaxed);
    }
  }
  for (const std::optional<Error>& failure : failures) {
    if (failure) {
      error = *failure;
      return false;
    }
  }
  return true;
}

}  // namespace

bool IndexInGenomeOrder(std::unique_ptr<SpillFile>& spill, std::vector<SortedRun>& runs,
                        const IndexPlan& plan, GenomeIndex& index, Error& error) {
  if (!MergeDown(spill, runs, plan.fan_in, plan.dir, error)) return false;
  index.parts.clear();
  if (runs.size() > 1) {
    std::vector<RunRange> ranges;
    if (CutIntoParts(*spill, runs, plan, ranges)) {
      if (!IndexPartsOnThreads(*spill, ranges, plan, index, error)) return false;
    } else {
      index.parts.emplace_back();
      RunMerger merger(*spill, runs);
      if (!IndexMergedPart(merger, plan, index.parts.back(), error)) return false;
    }
    spill.reset();
    runs.clear();
    return true;
  }
  GenomePart& part = index.parts.emplace_back();
  part.index = std::make_unique<SpillFile>();
  if (!part.index->Create(plan.dir, error)) return false;
  IndexWriter writer(part, plan.fan_in, plan.dir);
  part.hits = std::move(spill);
  part.run = runs.empty() ? SortedRun{} : runs.front();
  ReadBack hits(part);
  return SweepIntoIndex(hits, plan.joining, writer, part, error) && writer.Finish(error);
}

namespace {

// Writes the clusters of `part` as WriteInGenomeOrder does, numbered on from `clusters`, the
// sequence of the cluster before in `sequence`; false when it ends the report.
bool WritePart(const GenomePart& part, bool any_orientation, std::size_t room, Output& out,
               ClusterWriter& writer, std::uint64_t& clusters, std::string& sequence,
               std::optional<TallyFault>& fault, Error& error) {
  RunMerger entries(*part.index, part.index_runs);
  MemberReaders members(part);
  OutputBlock block;
  std::string orientation;
  const auto write = [&] {
    out.Write(block);
    block.Clear();
  };
  while (out.error() == 0 && entries.Next(error)) {
    const StreamHit& entry = entries.hit();
    EntryPlace place;
    if (entry.record.name.size() != sizeof place) return part.index->Changed(error);
    std::memcpy(&place, entry.record.name.data(), sizeof place);
    const bool sequence_begins = clusters == 0 || entry.sequence != sequence;
    if (sequence_begins) sequence.assign(entry.sequence);
    orientation.assign(entry.record.orientation);
    const Group group{sequence, orientation, 0, place.members, any_orientation};
    const ClusterBounds bounds{++clusters, entry.start, entry.end};
    const OutputBlock::Mark cluster_begins = block.MarkNow();
    if (sequence_begins) block.SequenceBegins(group.sequence);
    writer.Open();
    writer.Start(block, group, bounds, place.members);
    RunReader* reader = members.At(place, error);
    if (reader == nullptr) return false;
    for (std::uint64_t m = 0; m < place.members; ++m) {
      if (m > 0 && !reader->Next(error)) return error ? false : part.hits->Changed(error);
      const RecordText& member = reader->hit().record;
      if (!writer.Take(group, member, reader->hit().order)) {
        // What came before the cluster goes out; the cluster and the rest do not.
        block.CutTo(cluster_begins);
        write();
        fault = writer.tally().fault();
        return false;
      }
      writer.Member(block, group, member, bounds.number);
      // A summarised cluster is kept whole until its end, so that a fault can take it back.
      if (!writer.tally().active() && block.text().size() > room) write();
    }
    writer.End(block, group, bounds, place.members);
    if (!members.Done(error)) return false;
    if (block.text().size() > room) write();
  }
  if (error) return false;
  write();
  return true;
}

}  // namespace

bool WriteInGenomeOrder(const GenomeIndex& index, OutputFormat format, bool any_orientation,
                        const TallyPlan& plan, std::size_t room, Output& out, ClusterCounts& counts,
                        std::optional<TallyFault>& fault, Error& error) {
  std::uint64_t clusters = 0;
  std::uint64_t groups = 0;
  std::string sequence;
  ClusterWriter writer(format, plan);
  for (const GenomePart& part : index.parts) {
    if (!WritePart(part, any_orientation, room, out, writer, clusters, sequence, fault, error)) {
      return false;
    }
    groups += part.groups;
  }
  counts = writer.counts();
  counts.groups = groups;
  return true;
}

}  // namespace hitsweep
