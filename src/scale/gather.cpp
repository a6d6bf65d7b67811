#include "scale/gather.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string_view>

#include "base/memory.h"
#include "base/thresholds.h"
#include "cluster/pieces.h"
#include "formats/convert.h"
#include "formats/input_formats.h"
#include "formats/sam.h"
#include "formats/text_format.h"
#include "output/cluster_writer.h"
#include "output/report.h"
#include "output/shard_form.h"

namespace hitsweep {

namespace {

// The bytes each of `shards` outputs is read in at a time: all of them together within the
// plan's gather_read_bytes, as far as kLeastGatherRead allows.
std::size_t ReadSize(const MemoryPlan& memory, std::size_t shards) {
  const std::size_t share = memory.gather_read_bytes / std::max<std::size_t>(shards, 1);
  return std::clamp(share, limits::kLeastGatherRead, limits::kGatherRead);
}

// One shard being gathered, as it was given, and its next cluster unless it is done.
struct Source {
  const std::string* path = nullptr;
  ShardReader reader;
  ShardCluster next;
};

// The shards of a text format name each hit by its line, so that the gather can write the lines
// as a run with -f tsv does: the form written, kLines for a tsv of their hits.
OutputFormat GatheredFormat(OutputFormat asked, bool lines) {
  return lines && asked == OutputFormat::kTsv ? OutputFormat::kLines : asked;
}

// Gathers the sources into `out`.
class Gatherer {
 public:
  // Holds at most `held` bytes of output before they are written, past a line. With a text
  // format's `lines`, the hits' names are their lines, read again where the form wants names.
  // An alignment file's shards name each hit by its BED6 line and its QNAME (see formats/sam.h).
  // The clusters and bed tables end with the summary columns of `plan`, and kBest writes each
  // cluster's best member, from the members' texts as the shards carry them.
  Gatherer(OutputFormat format, const LineReader* lines, bool alignments, std::size_t held,
           Output& out, const std::string*& reading, const TallyPlan& plan)
      : format_(format),
        lines_(lines),
        alignments_(alignments),
        out_(out),
        held_(held),
        reading_(reading),
        writer_(format, plan) {}

  // What the clusters gathered add up to: the groups counted as the shards' (each whole in one
  // shard), a sequence's by their orientations, which genome order interleaves.
  const ClusterCounts& counts() const { return writer_.counts(); }

  bool Run(std::vector<std::unique_ptr<Source>>& sources, Error& error) {
    for (auto& source : sources) {
      if (!Advance(*source, error)) return false;
    }
    for (;;) {
      Source* next = nullptr;
      for (auto& source : sources) {
        if (source->reader.done()) continue;
        if (next == nullptr || source->next.sequence < next->next.sequence) next = source.get();
      }
      if (next == nullptr) break;
      // All the groups of a sequence are in one shard, in walk order.
      sequence_.assign(next->next.sequence);
      bool sequence_begins = true;
      while (!next->reader.done() && next->next.sequence == sequence_) {
        if (!Cluster(*next, sequence_begins, error)) return false;
        if (out_.error() != 0) return true;
        sequence_begins = false;
      }
    }
    out_.Write(block_);
    return true;
  }

 private:
  // Reads the source's next cluster line, or its trailer.
  bool Advance(Source& source, Error& error) {
    reading_ = source.path;
    if (source.reader.NextCluster(source.next, error)) return true;
    return !error;
  }

  // Writes the source's next cluster, numbered next, member by member, and moves on.
  bool Cluster(Source& source, bool sequence_begins, Error& error) {
    const std::uint64_t members = source.next.members;
    // A cluster goes with the piece of the sweep that holds its last member, as in the run.
    const std::uint64_t piece = PieceOf(hits_ + members - 1);
    if (piece != piece_) {
      WriteBlock();
      piece_ = piece;
    }
    orientation_.assign(source.next.orientation);
    const Group group{sequence_, orientation_, 0, members, source.reader.header().ignore_strand};
    const OutputBlock::Mark cluster_begins = block_.MarkNow();
    if (sequence_begins) block_.SequenceBegins(group.sequence);
    CountGroup(sequence_begins, group);
    const ClusterBounds bounds{++number_, source.next.start, source.next.end};
    writer_.Open();
    writer_.Start(block_, group, bounds, members);
    for (std::uint64_t m = 0; m < members; ++m) {
      RecordText hit;
      if (!source.reader.NextHit(hit, error)) return false;
      // A text format's values may be any word; the range leaves out those that are not numbers.
      if (writer_.wants_values() && !writer_.TakeValue(hit.value) &&
          source.reader.header().input_format.empty()) {
        error = {ErrorKind::kShard, source.reader.name(), source.reader.line_number(),
                 "not a hit line of a shard's output"};
        return false;
      }
      if (writer_.tally().active() && !writer_.tally().Take(group, hit, 0)) {
        // The clusters before this one are written; the member is named by its shard's line.
        block_.CutTo(cluster_begins);
        WriteBlock();
        error = TallyFaultError(*writer_.tally().fault(), source.reader.line_number(),
                                {source.reader.name()});
        return false;
      }
      if (alignments_) {
        NameOfAlignment(hit);
      } else if (lines_ != nullptr && format_ != OutputFormat::kLines &&
                 !NameOfLine(source, hit, error)) {
        return false;
      }
      writer_.Member(block_, group, hit, bounds.number);
      // The members of a cluster come with its line, so its lines need not be held together. (The
      // summarised forms write no member lines, and keep the block whole until the cluster's end.)
      if (!writer_.tally().active() && block_.text().size() > held_) WriteBlock();
      if (out_.error() != 0) return true;
    }
    writer_.End(block_, group, bounds, members);
    hits_ += members;
    return Advance(source, error);
  }

  // The name that the hit's line, its name in the shard, gives in its format, as the hit format
  // writes it.
  bool NameOfLine(const Source& source, RecordText& hit, Error& error) {
    line_.clear();
    DecodeWord(hit.name, line_);
    TextRecord record;
    if ((*lines_)(line_, record, problem_) != LineKind::kRecord) {
      error = {ErrorKind::kShard, source.reader.name(), source.reader.line_number(),
               "not a hit line of a shard's output"};
      return false;
    }
    name_.resize(EncodedSize(record.name));
    name_.resize(
        static_cast<std::size_t>(EncodeWord(record.name, false, name_.data()) - name_.data()));
    hit.name = name_;
    return true;
  }

  // The part of an alignment's shard name that the form writes: its BED6 line for the tsv, its
  // QNAME otherwise.
  void NameOfAlignment(RecordText& hit) {
    if (format_ == OutputFormat::kLines) {
      hit.name = BedLineOfShardName(hit.name);
      return;
    }
    line_.clear();
    DecodeWord(QnameOfShardName(hit.name), line_);
    name_.resize(EncodedSize(line_));
    name_.resize(static_cast<std::size_t>(EncodeWord(line_, false, name_.data()) - name_.data()));
    hit.name = name_;
  }

  // Counts the group of a cluster, once: with every orientation one group (any_orientation), a
  // sequence is one; else each orientation of the sequence met first.
  void CountGroup(bool sequence_begins, const Group& group) {
    if (sequence_begins) orientations_.clear();
    if (group.any_orientation ? sequence_begins : orientations_.emplace(group.orientation).second) {
      ++writer_.counts().groups;
    }
  }

  void WriteBlock() {
    out_.Write(block_);
    block_.Clear();
  }

  OutputFormat format_;
  const LineReader* lines_;
  bool alignments_;
  Output& out_;
  std::size_t held_;
  const std::string*& reading_;
  OutputBlock block_;
  ClusterWriter writer_;
  std::set<std::string, std::less<>> orientations_;  // of the sequence written
  std::uint64_t piece_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t number_ = 0;
  std::string sequence_;
  std::string orientation_;
  std::string line_;
  std::string name_;
  std::string problem_;
};

std::string ShardName(const ShardHeader& header) {
  return std::to_string(header.shard.index) + "/" + std::to_string(header.shard.count);
}

// Checks that `sources` are every shard of one run, each once, without room in proportion to the
// number of shards their headers claim: there are at most as many as files given.
bool EveryShardOnce(const std::vector<std::unique_ptr<Source>>& sources, Error& error) {
  const ShardReader& first = sources.front()->reader;
  std::map<std::uint64_t, const ShardReader*> by_index;
  for (const auto& source : sources) {
    const ShardReader& reader = source->reader;
    if (!reader.header().SameRun(first.header())) {
      error = {ErrorKind::kShard, reader.name(), 0,
               "shard " + ShardName(reader.header()) + " of another run than " +
                   ShownName(first.name()) +
                   " (another input, distance, options or number of shards)"};
      return false;
    }
    const auto [seen, fresh] = by_index.emplace(reader.header().shard.index, &reader);
    if (!fresh) {
      error = {ErrorKind::kShard, reader.name(), 0,
               "shard " + ShardName(reader.header()) + " given twice (also " +
                   ShownName(seen->second->name()) + ")"};
      return false;
    }
  }
  // The first index that no file has: the indices given are distinct and in [1, count].
  std::uint64_t missing = 1;
  for (const auto& entry : by_index) {
    if (entry.first != missing) break;
    ++missing;
  }
  const std::uint64_t count = first.header().shard.count;
  if (missing <= count) {
    error = {ErrorKind::kShard, "", 0,
             "shard " + std::to_string(missing) + "/" + std::to_string(count) + " is missing"};
    return false;
  }
  return true;
}

// Checks that the grouping and the order asked of the gather are those the shards were made with:
// the shards sweep, so the gather cannot change them, and says so rather than ignore the option
// (or write -f bed out of the genome order that it always has).
bool OptionsOfTheShards(const ShardReader& first, const Settings& settings, Error& error) {
  const ShardHeader& made = first.header();
  // The sequences of shards made with --ignore-strand are one group each: their order is the
  // genome order that -f bed writes.
  const bool bed_in_order = settings.format == OutputFormat::kBed && made.ignore_strand;
  std::string_view missing;
  if (settings.genome_order && !made.genome_order && !bed_in_order) {
    missing = settings.format == OutputFormat::kBed
                  ? "--genome-order, the order of -f bed, which applies at the shards: give -f "
                    "bed or --genome-order to each --shard run"
                  : "--genome-order, which applies at the shards: give it to each --shard run";
  } else if (settings.ignore_strand && !made.ignore_strand) {
    missing = "--ignore-strand, which applies at the shards: give it to each --shard run";
  }
  if (missing.empty()) return true;
  error = {ErrorKind::kShard, first.name(), 0,
           "shard " + ShardName(made) + " was made without " + std::string(missing)};
  return false;
}

bool Gather(const std::vector<std::string>& shards, const Settings& settings, Output& out,
            const std::string*& reading, ClusterCounts& counts, Error& error) {
  const MemoryPlan& memory = settings.memory;
  const std::size_t read_size = ReadSize(memory, shards.size());
  std::vector<std::unique_ptr<Source>> sources;
  sources.reserve(shards.size());
  for (const std::string& path : shards) {
    reading = &path;
    sources.push_back(std::make_unique<Source>());
    sources.back()->path = &path;
    if (!sources.back()->reader.Open(path, read_size, error)) return false;
  }
  if (!EveryShardOnce(sources, error)) return false;
  if (!OptionsOfTheShards(sources.front()->reader, settings, error)) return false;
  {
    PageBlock scratch;
    if (!scratch.Reserve(
            std::clamp(memory.gather_read_bytes, limits::kLeastGatherRead, limits::kGatherRead))) {
      error = Error::OutOfMemory(shards.front());
      return false;
    }
    for (const auto& source : sources) {
      reading = source->path;
      if (!source->reader.CheckWhole(scratch, error)) return false;
    }
  }
  if (!settings.quiet) out.Diagnostic("Read hit file");
  InputFormat input = InputFormat::kHits;
  const std::string& input_name = sources.front()->reader.header().input_format;
  const bool text_format = !input_name.empty() && ReadInputFormat(input_name, input);
  const bool alignments = text_format && KindOf(input) == InputKind::kAlignments;
  const LineReader lines = text_format && !alignments ? ReaderOf(input) : nullptr;
  const OutputFormat format = GatheredFormat(settings.format, text_format);
  if (settings.header) WriteHeader(format, out, settings.summary);
  const TallyPlan plan{
      settings.summary, settings.best, {text_format, alignments}, memory.summary_bytes};
  Gatherer gatherer(format, lines != nullptr ? &lines : nullptr, alignments,
                    memory.gather_held_bytes, out, reading, plan);
  if (!gatherer.Run(sources, error)) return false;
  if (out.error() == ENOMEM) {
    error = Error::OutOfMemory(*reading);
    return false;
  }
  counts = gatherer.counts();
  return true;
}

}  // namespace

bool GatherShards(const Settings& settings, Output& out, ClusterCounts& counts, Error& error) {
  const std::string* reading = &settings.inputs.front();
  try {
    return Gather(settings.inputs, settings, out, reading, counts, error);
  } catch (const std::bad_alloc&) {
    error = Error::OutOfMemory(*reading);
    return false;
  }
}

}  // namespace hitsweep
