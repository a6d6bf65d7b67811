// The settings of a run: what the command line asks for, worked out once where the run begins
// (src/tool) and handed down as one value, or as the part a stage needs, so that no stage falls
// back on a default or a global of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/input_format.h"
#include "base/joining.h"
#include "base/output_format.h"
#include "base/summary_pairs.h"

namespace hitsweep {

// The number of threads a run works on, at least 1. It has no default: settings made without
// saying how many threads they run on do not compile, instead of running on one.
struct ThreadCount {
  explicit constexpr ThreadCount(int threads) : count(threads) {}
  int count;
};

// Shard `index` of `count` (1 <= index <= count), or the whole run when `count` is 0.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 0;
};

// How a run shares out the memory it may use: the budget, and the shares of it that the stages
// hold at most, all worked out by PlanMemory.
struct MemoryPlan {
  // --max-memory was given: the input is read in chunks, spilled and merged within the budget.
  bool limited;
  // The bytes that all the run's blocks may hold at once: the limit, or the memory the machine
  // can back when that is less; SIZE_MAX when neither is known.
  std::size_t budget;
  // The most text read as one chunk within a limit.
  std::size_t chunk_bytes;
  // What the decode of BAM records holds at once: the records of a batch and their lines.
  std::size_t decode_bytes;
  // The longest record read within a limit.
  std::size_t record_bytes;
  // What the blocks of the runs merged at once may hold within a limit.
  std::size_t merge_bytes;
  // What the blocks of report text held at once may hold within a limit: the open cluster's
  // lines and the closed clusters not yet written.
  std::size_t held_lines_bytes;
  // What the blocks that the shards' outputs are read in may hold together, in a gather.
  std::size_t gather_read_bytes;
  // The most output a gather holds before it is written, past a line.
  std::size_t gather_held_bytes;
  // What the summary of one cluster may hold of its members within a limit (median, distinct,
  // collapse, mode and count_distinct hold every member); SIZE_MAX without one.
  std::size_t summary_bytes;
};

// The plan of a run whose blocks may hold `budget` bytes, within --max-memory when `limited`.
// Every share of the budget is set here, and why:
// - a chunk is half of it (at most limits::kMostChunk): the other half holds the chunk's hits
//   and their sort, and the report of an input that fits in one chunk;
// - a record is at most one limits::kRecordShare-th of it, so that a chunk holds a whole record;
// - the decode of BAM records holds a sixteenth of it beside the chunk of their lines, taken
//   from the half that later holds the chunk's hits, as the decode goes on while a chunk is parsed
//   and sorted;
// - the runs merged at once read a block at a time, a quarter of it holding those blocks (the
//   chunks are gone by then) and a quarter more those that read a large cluster's members again;
// - the report text held is an eighth of it (at most limits::kMostHeldLines): the report's
//   blocks hold up to that and a line or a cluster past it, so an input read in one chunk is
//   reported from memory only when twice that is left;
// - a gather reads the shards' outputs into a quarter of it, and holds an eighth of it (at most
//   limits::kGatherHeld) of output, as the sweep within a limit holds its lines;
// - a cluster's summary holds an eighth of it at most, so that the outcome of a large cluster
//   depends on the cluster alone: the sweep sums up such a cluster on one thread at a time, when
//   the chunks are gone or beside the report's blocks.
MemoryPlan PlanMemory(bool limited, std::size_t budget);

// DISTANCE of the command line: its value, which the joining test's terms are made from, and its
// text as it was typed, for the messages that give a command line back.
struct Distance {
  double value = 0;
  std::string text = {};
};

// Everything a run is set to do, made once from the command line.
struct Settings {
  ThreadCount threads;
  MemoryPlan memory;
  // The directory spill files go to.
  std::string temp_dir;
  // The joining test's terms, from the distance and the bounds of -i's format: the hit format's
  // closed ones, or BED's half-open ones for every other.
  Joining joining;
  // How the hit file is read: -i's format, each record named by its line for kLines.
  ConvertOptions reading = {};
  // The form written: the one asked for, kLines for the tsv of a text format, or kShard for a
  // shard.
  OutputFormat format = OutputFormat::kReport;
  // -c and -o: the summary columns that the clusters and bed tables end with, in pair order.
  std::vector<SummaryPair> summary = {};
  // --best: the member that -f best writes of each cluster.
  BestMember best = BestMember::kGreatest;
  // --header: the tables begin with a line of column names (the report and a shard's output have
  // none).
  bool header = false;
  // --quiet: no progress lines.
  bool quiet = false;
  // --stats: the counts of the clusters written on standard error once the run is whole.
  bool stats = false;
  // --shard: the shard run, or the whole run.
  Shard shard = {};
  // --ignore-strand: hits group by sequence alone, whatever their orientation.
  bool ignore_strand = false;
  // --genome-order, or -f bed: the clusters of a sequence by their start across orientations.
  bool genome_order = false;
  // What the run reads, in the order given: the hit file ("-" is standard input), or with
  // --gather the outputs of the shards.
  std::vector<std::string> inputs = {};
  Distance distance = {};
  // --gather: the inputs are the outputs of the shards of one run, not a hit file.
  bool gather = false;

  // The hit file, as its name is shown in messages. REQUIRES: inputs is not empty.
  const std::string& hit_file() const { return inputs.front(); }
};

}  // namespace hitsweep
