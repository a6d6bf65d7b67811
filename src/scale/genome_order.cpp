#include "scale/genome_order.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "cluster/join.h"
#include "output/report.h"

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
  IndexWriter(GenomeIndex& index, std::size_t fan_in, const std::string& dir)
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

  GenomeIndex& index_;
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
  explicit MemberReaders(const GenomeIndex& index) : index_(index) {}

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

  const GenomeIndex& index_;
  Kept kept_[kKept];
  std::size_t next_ = 0;
};

// The one run being read back: each hit where the reader found it.
class ReadBack {
 public:
  explicit ReadBack(const GenomeIndex& index) : reader_(*index.hits, index.run) {}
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
  MergeInto(const SpillFile& from, const std::vector<SortedRun>& runs, SpillFile& to)
      : merger_(from, runs), to_(to) {}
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
  RunMerger merger_;
  SpillFile& to_;
  std::string sequence_;
  std::string orientation_;
  std::uint64_t groups_ = 0;
  ReaderPlace place_;
};

// Sweeps the hits of `hits` into entries of `writer`, counting the groups in `index`.
template <typename Hits>
bool SweepIntoIndex(Hits& hits, const Joining& joining, IndexWriter& writer, GenomeIndex& index,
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

}  // namespace

bool IndexInGenomeOrder(std::unique_ptr<SpillFile>& spill, std::vector<SortedRun>& runs,
                        std::size_t fan_in, const std::string& dir, const Joining& joining,
                        GenomeIndex& index, Error& error) {
  if (!MergeDown(spill, runs, fan_in, dir, error)) return false;
  index.index = std::make_unique<SpillFile>();
  if (!index.index->Create(dir, error)) return false;
  IndexWriter writer(index, fan_in, dir);
  if (runs.size() > 1) {
    auto one = std::make_unique<SpillFile>();
    if (!one->Create(dir, error)) return false;
    index.run.begin = one->size();
    MergeInto hits(*spill, runs, *one);
    if (!SweepIntoIndex(hits, joining, writer, index, error) || !one->Flush(error)) return false;
    index.run.end = one->size();
    index.hits = std::move(one);
    spill.reset();
    runs.clear();
  } else {
    index.hits = std::move(spill);
    index.run = runs.empty() ? SortedRun{} : runs.front();
    ReadBack hits(index);
    if (!SweepIntoIndex(hits, joining, writer, index, error)) return false;
  }
  return writer.Finish(error);
}

bool WriteInGenomeOrder(const GenomeIndex& index, OutputFormat format, bool any_orientation,
                        const TallyPlan& plan, std::size_t room, Output& out, ClusterCounts& counts,
                        std::optional<TallyFault>& fault, Error& error) {
  std::uint64_t clusters = 0;
  RunMerger entries(*index.index, index.index_runs);
  MemberReaders members(index);
  OutputBlock block;
  ClusterWriter writer(format, plan);
  std::string sequence;
  std::string orientation;
  const auto write = [&] {
    out.Write(block);
    block.Clear();
  };
  while (out.error() == 0 && entries.Next(error)) {
    const StreamHit& entry = entries.hit();
    EntryPlace place;
    if (entry.record.name.size() != sizeof place) return index.index->Changed(error);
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
      if (m > 0 && !reader->Next(error)) return error ? false : index.hits->Changed(error);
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
  counts = writer.counts();
  counts.groups = index.groups;
  return true;
}

}  // namespace hitsweep
