#include "tool/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/memory.h"
#include "base/thresholds.h"
#include "cluster/sweep.h"
#include "formats/input_formats.h"
#include "output/cluster_writer.h"
#include "output/output.h"
#include "output/report.h"
#include "output/shard_form.h"
#include "read/shard.h"
#include "scale/chunk_runs.h"
#include "scale/gather.h"
#include "scale/genome_order.h"
#include "scale/read_whole.h"
#include "scale/run_ranges.h"
#include "scale/runs.h"
#include "scale/spill.h"
#include "scale/stream_ranges.h"
#include "scale/stream_sweep.h"
#include "tool/command_line.h"

namespace hitsweep {

namespace {

// True when standard output and standard error lead to one file (a terminal, a pipe, `2>&1`),
// where the order of their lines shows.
bool StreamsShareAFile() {
  struct stat out {};
  struct stat err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// How the two streams are written, from where they lead.
OutputOptions StandardOptions(bool quiet) {
  const bool shared = StreamsShareAFile();
  OutputOptions options;
  options.flush_every_line = ::isatty(STDOUT_FILENO) == 1;
  options.flush_before_diagnostic = shared;
  options.gather_progress = !shared && ::isatty(STDERR_FILENO) != 1;
  options.quiet = quiet;
  return options;
}

// What a run within a limit read.
InputRead InputReadOf(const ChunkRuns& read) {
  return {read.text_bytes, read.text_crc, read.unmapped, read.header_line, read.header};
}

// Adds to a refusal of compressed input the command that decompresses it first, reading the
// same format.
void AddDecompressHint(const Settings& settings, Error& error) {
  if (error.decompress_with.empty()) return;
  const InputFormat format = settings.reading.format;
  const std::string format_option = KindOf(format) == InputKind::kHitText
                                        ? ""
                                        : "-i " + std::string(InputFormatName(format)) + " ";
  error.what += " (decompress it first: " + error.decompress_with + " -dc " +
                ShellWord(settings.hit_file()) + " | hitsweep " + format_option + "- " +
                ShellWord(settings.distance.text) + ")";
}

// The frame of a run's report on standard output, the same for every road: what comes before
// the clusters once the input is read, what comes after them, and how the run ends.
class ReportFrame {
 public:
  explicit ReportFrame(const Settings& settings)
      : settings_(settings), out_(STDOUT_FILENO, STDERR_FILENO, StandardOptions(settings.quiet)) {}

  Output& out() { return out_; }

  // What comes before the clusters: the notes of the header line skipped and of the unmapped
  // alignments left out and the diagnostic that says the input is read, the line of column names
  // (--header; a shard leaves it to the gather), and for a shard the line that tells the gather
  // which run and shard it is (from what was `read`).
  void Begin(const InputRead& read) {
    if (!settings_.quiet && read.header_line != 0) {
      out_.Diagnostic(HeaderSkipped(settings_.hit_file(), read.header_line, read.header));
    }
    if (!settings_.quiet && read.unmapped != 0) {
      out_.Diagnostic(UnmappedLeftOut(settings_.hit_file(), read.unmapped));
    }
    if (!settings_.quiet) out_.Diagnostic("Read hit file");
    if (settings_.header && settings_.shard.count == 0) {
      WriteHeader(settings_.format, out_, settings_.summary);
    }
    if (settings_.shard.count != 0) {
      const std::string input_format =
          ReadsTextFormat(settings_) ? std::string(InputFormatName(settings_.reading.format)) : "";
      WriteShardHeader(
          {settings_.shard, DistanceText(settings_.distance.value), read.text_bytes, read.text_crc,
           input_format, settings_.ignore_strand, settings_.genome_order},
          out_);
    }
  }

  // What comes after every cluster is written, `counts` being what they add up to: for a shard,
  // the line that tells the gather it is whole and unchanged. Nothing once the output failed.
  void End(const ClusterCounts& counts) {
    if (out_.error() == 0 && settings_.shard.count != 0) {
      WriteShardTrailer(counts.clusters, counts.hits, out_);
    }
  }

  // The end of the run: 0, or the failure to write, or memory that ran out (`memory_lasted`
  // false) while the output was made, named by the hit file (a gather, of many, names none).
  // Once the report is whole, --stats writes what its clusters add up to (`counts`), quiet or not.
  int Finished(const ClusterCounts& counts, Error& error, bool memory_lasted = true) {
    out_.Flush();
    if (!memory_lasted || out_.error() == ENOMEM) {
      error = Error::OutOfMemory(settings_.gather ? "" : settings_.hit_file());
      return kExitRunFailed;
    }
    if (out_.error() != 0) {
      error = Error::CannotWriteOutput(out_.error());
      return kExitRunFailed;
    }
    if (settings_.stats) {
      std::string text = StatsText(counts);
      text.pop_back();  // the line feed that Diagnostic adds
      out_.Diagnostic(text);
    }
    return 0;
  }

 private:
  const Settings& settings_;
  Output out_;
};

// The error of a member's fault met in the sweep. Every member was checked as the input was read,
// so what is left is a summary that outgrew its share of memory.
Error SweepFaultError(const TallyFault& fault, const std::string& path) {
  return TallyFaultError(fault, fault.fault.line, {path});
}

// The report of the sorted `table`, its blocks holding about `block_room` bytes at once.
int ReportTable(const Settings& settings, const HitTable& table, const InputRead& read,
                std::size_t block_room, Error& error) {
  ReportFrame frame(settings);
  frame.Begin(read);
  std::optional<TallyFault> fault;
  ClusterCounts counts;
  const std::optional<std::uint64_t> clusters =
      ClusterGroups(table, settings.joining, frame.out(), settings.format, settings.threads.count,
                    block_room, TallyPlanOf(settings), &fault, settings.genome_order, &counts);
  if (clusters) frame.End(counts);
  if (fault) {
    frame.out().Flush();
    error = SweepFaultError(*fault, settings.hit_file());
    return kExitRunFailed;
  }
  return frame.Finished(counts, error, clusters.has_value());
}

// The whole hit file in memory: read, sorted, swept.
int RunInMemory(const Settings& settings, Error& error) {
  HitTable table;
  InputRead read;
  if (!ReadWhole(settings, table, read, error)) {
    AddDecompressHint(settings, error);
    return kExitRunFailed;
  }
  return ReportTable(settings, table, read, SIZE_MAX, error);
}

// The runs of a hit file read within the limit, indexed in genome order before the report
// begins, then written in that order.
int ReportRunsInGenomeOrder(const Settings& settings, ChunkRuns& read, std::size_t fan_in,
                            Error& error) {
  GenomeIndex index;
  const IndexPlan plan{fan_in, settings.temp_dir, settings.joining, settings.threads.count,
                       settings.memory.merge_bytes};
  if (!IndexInGenomeOrder(read.spill, read.runs, plan, index, error)) {
    if (error.kind == ErrorKind::kOutOfMemory && error.file.empty())
      error.file = settings.hit_file();
    return kExitRunFailed;
  }
  ReportFrame frame(settings);
  frame.Begin(InputReadOf(read));
  ClusterCounts counts;
  std::optional<TallyFault> fault;
  if (!WriteInGenomeOrder(index, settings.format, settings.ignore_strand, TallyPlanOf(settings),
                          settings.memory.held_lines_bytes, frame.out(), counts, fault, error)) {
    if (fault) error = SweepFaultError(*fault, settings.hit_file());
    return kExitRunFailed;
  }
  frame.End(counts);
  return frame.Finished(counts, error);
}

// The runs of a hit file read within the limit, cut into ranges that threads merge and sweep
// apart, the report written as one thread writes it: the run's exit status, or none when the runs
// are better swept on one thread: one thread asked for or held by the memory for the merge, a
// report with summary columns (whose share of memory is a cluster's, not a thread's), or runs that
// cannot be cut; their ranges are not read further, so that the sweep on one thread meets any
// fault of the runs where it would have.
std::optional<int> SweepRunsOnThreads(const Settings& settings, ChunkRuns& read, ReportFrame& frame,
                                      Error& error) {
  const MemoryPlan& memory = settings.memory;
  const int threads =
      RangeThreads(*read.spill, read.runs.size(), memory.merge_bytes, settings.threads.count);
  if (threads < 2 || !settings.summary.empty()) return std::nullopt;
  std::vector<RunRange> ranges;
  Error cut_error;
  if (!CutRunsIntoRanges(*read.spill, read.runs,
                         static_cast<std::size_t>(threads) * limits::kRangesPerThread, threads,
                         ranges, cut_error)) {
    return std::nullopt;
  }
  // Lines formatted ahead of their turn in half of the memory that the readers and the open
  // clusters' lines (twice over, as their blocks grow by doubling) leave; units that fill half a
  // thread's share of it, as the runs' bytes a hit foretell, and few enough that their places fit
  // in a sixteenth of the budget.
  const std::size_t taken = memory.merge_bytes + 2 * memory.held_lines_bytes;
  const std::size_t left = MemoryBudgetLeft();
  const std::size_t held_room = left > taken ? (left - taken) / 2 : 0;
  const std::uint64_t hits = std::max<std::uint64_t>(read.hits, 1);
  const std::uint64_t bytes_a_hit = std::max<std::uint64_t>(read.spill->size() / hits, 1);
  const std::uint64_t place_bytes = read.runs.size() * limits::kUnitPlaceBytes;
  const std::uint64_t unit_hits =
      std::max({std::uint64_t{limits::kPieceHits},
                held_room / static_cast<std::size_t>(threads) / 2 / bytes_a_hit,
                hits / std::max<std::uint64_t>(memory.budget / 16 / place_bytes, 1)});
  const RangeSweep sweep{
      settings.joining, settings.format,       memory.held_lines_bytes, held_room,
      unit_hits,        TallyPlanOf(settings), settings.ignore_strand};
  ClusterCounts counts;
  std::optional<TallyFault> fault;
  if (!SweepRangesOnThreads(*read.spill, ranges, sweep, threads, frame.out(), counts, fault,
                            error)) {
    if (fault) error = SweepFaultError(*fault, settings.hit_file());
    return kExitRunFailed;
  }
  frame.End(counts);
  return frame.Finished(counts, error);
}

// The runs of a hit file read within the limit, merged into the sweep.
int ReportRuns(const Settings& settings, ChunkRuns& read, Error& error) {
  const MemoryPlan& memory = settings.memory;
  // As many runs merged at once as the plan's merge_bytes holds a block of each.
  const std::size_t fan_in = std::max<std::size_t>(
      2, std::min(limits::kMostRunsMerged,
                  memory.merge_bytes / (limits::kSpillBlock + SpillFile::kHeader)));
  // Every spill file is written before the first byte of the report: after that the runs are
  // only read, so a temporary directory that fills or goes away cannot cut the report short.
  if (!MergeDown(read.spill, read.runs, fan_in, settings.temp_dir, error)) return kExitRunFailed;
  if (settings.genome_order) return ReportRunsInGenomeOrder(settings, read, fan_in, error);
  ReportFrame frame(settings);
  frame.Begin(InputReadOf(read));
  if (const std::optional<int> status = SweepRunsOnThreads(settings, read, frame, error)) {
    return *status;
  }
  Output& out = frame.out();
  StreamSweeper sweeper(settings.joining, settings.format, out, memory.held_lines_bytes,
                        TallyPlanOf(settings), settings.ignore_strand);
  RunMerger merger(*read.spill, read.runs);
  while (out.error() == 0 && merger.Next(error)) {
    if (!sweeper.Take(merger, error)) {
      if (sweeper.fault()) error = SweepFaultError(*sweeper.fault(), settings.hit_file());
      return kExitRunFailed;
    }
  }
  if (error) return kExitRunFailed;
  if (out.error() == 0) {
    if (!sweeper.Finish(error)) return kExitRunFailed;
    if (sweeper.fault()) {
      error = SweepFaultError(*sweeper.fault(), settings.hit_file());
      return kExitRunFailed;
    }
    frame.End(sweeper.counts());
  }
  return frame.Finished(sweeper.counts(), error);
}

// The hit file read in chunks within the limit: when it fits in one, as in memory; else the
// chunks sorted into runs in spill files, and those merged.
int RunWithinLimit(const Settings& settings, Error& error) {
  ChunkRuns read;
  if (!ReadChunkRuns(settings, read, error)) {
    AddDecompressHint(settings, error);
    return kExitRunFailed;
  }
  if (read.whole) {
    return ReportTable(settings, read.table, InputReadOf(read), settings.memory.held_lines_bytes,
                       error);
  }
  return ReportRuns(settings, read, error);
}

}  // namespace

int Run(const Settings& settings, Error& error) {
  GiveFreedBlocksBack();
  if (settings.gather) {
    ReportFrame frame(settings);
    ClusterCounts counts;
    if (!GatherShards(settings, frame.out(), counts, error)) return kExitRunFailed;
    return frame.Finished(counts, error);
  }
  if (settings.memory.limited) return RunWithinLimit(settings, error);
  return RunInMemory(settings, error);
}

}  // namespace hitsweep
