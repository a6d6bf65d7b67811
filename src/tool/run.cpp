#include "tool/run.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/memory.h"
#include "base/thresholds.h"
#include "cluster/sort.h"
#include "cluster/sweep.h"
#include "formats/convert.h"
#include "input/input.h"
#include "output/output.h"
#include "output/report.h"
#include "output/shard_form.h"
#include "read/hit_reader.h"
#include "read/shard.h"
#include "scale/chunk_runs.h"
#include "scale/gather.h"
#include "scale/runs.h"
#include "scale/spill.h"
#include "scale/stream_sweep.h"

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

// The end of a run that wrote to `out`: 0, or the failure to write, or memory that ran out
// (`memory_lasted` false) while the output was made.
int Finished(Output& out, bool memory_lasted, const std::string& path, Error& error) {
  out.Flush();
  if (!memory_lasted || out.error() == ENOMEM) {
    error = Error::OutOfMemory(path);
    return kExitRunFailed;
  }
  if (out.error() != 0) {
    error = Error::CannotWriteOutput(out.error());
    return kExitRunFailed;
  }
  return 0;
}

// Adds to a refusal of compressed input the command that decompresses it first.
void AddDecompressHint(const CommandLine& line, Error& error) {
  if (error.decompress_with.empty()) return;
  error.what += " (decompress it first: " + error.decompress_with + " -dc " + ShellWord(line.path) +
                " | hitsweep - " + ShellWord(line.distance_text) + ")";
}

Shard ShardOfRun(const CommandLine& line) { return {line.shard_index, line.shard_count}; }
bool ReadsTextFormat(const CommandLine& line) { return line.input_format != InputFormat::kHits; }
OutputFormat FormatOfRun(const CommandLine& line) {
  if (line.shard_count != 0) return OutputFormat::kShard;
  if (line.format == OutputFormat::kTsv && ReadsTextFormat(line)) return OutputFormat::kLines;
  return line.format;
}

// How the hit file is read: a text format is converted, and for the tsv of its lines each
// record's name is its line.
ConvertOptions ReadingOfRun(const CommandLine& line) {
  return {line.input_format, FormatOfRun(line) == OutputFormat::kLines};
}

// What comes before the clusters, once the input is read: the diagnostic that says so, the line
// of column names (--header; a shard leaves it to the gather), and for a shard the line that tells
// the gather which run and shard it is (the input text being `text_bytes` bytes with CRC-32
// `text_crc`).
void BeginReport(const CommandLine& line, std::uint64_t text_bytes, std::uint32_t text_crc,
                 Output& out) {
  if (!line.quiet) out.Diagnostic("Read hit file");
  if (line.header && line.shard_count == 0) WriteHeader(FormatOfRun(line), out);
  if (line.shard_count != 0) {
    const std::string input_format =
        ReadsTextFormat(line) ? std::string(InputFormatName(line.input_format)) : "";
    WriteShardHeader(
        {ShardOfRun(line), DistanceText(line.distance), text_bytes, text_crc, input_format}, out);
  }
}

// What comes after them: for a shard, the line that tells the gather it is whole and unchanged.
void EndReport(const CommandLine& line, std::uint64_t clusters, std::uint64_t hits, Output& out) {
  if (line.shard_count != 0) WriteShardTrailer(clusters, hits, out);
}

// The report of the sorted `table`, its blocks holding about `block_room` bytes at once.
int ReportTable(const CommandLine& line, const HitTable& table, std::uint64_t text_bytes,
                std::uint32_t text_crc, std::size_t block_room, Error& error) {
  Output out(STDOUT_FILENO, STDERR_FILENO, StandardOptions(line.quiet));
  BeginReport(line, text_bytes, text_crc, out);
  const std::optional<std::uint64_t> clusters =
      ClusterGroups(table, line.distance, out, FormatOfRun(line), line.threads, block_room);
  if (clusters) EndReport(line, *clusters, table.hits.size(), out);
  return Finished(out, clusters.has_value(), line.path, error);
}

std::uint32_t Crc32(std::string_view text) {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, text.data(), text.size()));
}

// Reads the loaded hit file into `table`: a text format converted first. Sets `text_bytes` and
// `text_crc` to those of the file's text. On failure `error` names the file.
bool ReadLoaded(const CommandLine& line, InputText&& text, HitTable& table,
                std::uint64_t& text_bytes, std::uint32_t& text_crc, Error& error) {
  text_bytes = text.size();
  text_crc = Crc32(text.view());
  error.file = line.path;
  if (!ReadsTextFormat(line)) {
    if (ParseHits(std::move(text), table, error, line.threads, ShardOfRun(line))) return true;
    // The text is left as it was: it tells whether the file is of a format that -i reads.
    if (error.line != 0) error.what += FormatHint(text.view(), error.line);
    error.file = line.path;
    return false;
  }
  InputText converted;
  if (!ConvertText(text.view(), ReadingOfRun(line), line.threads, converted, error)) {
    error.file = line.path;
    return false;
  }
  text = InputText{};
  const bool read = ParseHits(std::move(converted), table, error, line.threads, ShardOfRun(line),
                              ValueRule::kAnyWord);
  error.file = line.path;
  return read;
}

// The whole hit file in memory: read, sorted, swept.
int RunInMemory(const CommandLine& line, Error& error) {
  HitTable table;
  std::uint64_t text_bytes = 0;
  std::uint32_t text_crc = 0;
  {
    InputText text;
    if (!LoadFile(line.path.c_str(), text, error, line.threads)) {
      AddDecompressHint(line, error);
      return kExitRunFailed;
    }
    if (!ReadLoaded(line, std::move(text), table, text_bytes, text_crc, error)) {
      return kExitRunFailed;
    }
  }
  error = {};
  if (!SortGroups(table, line.threads)) {
    error = Error::OutOfMemory(line.path);
    return kExitRunFailed;
  }
  return ReportTable(line, table, text_bytes, text_crc, SIZE_MAX, error);
}

// The runs of a hit file read within the limit, merged into the sweep.
int ReportRuns(const CommandLine& line, ChunkRuns& read, const std::string& dir, Error& error) {
  const std::size_t budget = MemoryBudget();
  // Each run merged at once reads a block at a time; a quarter of the limit holds those blocks,
  // and a quarter more those that read a large cluster's members again.
  const std::size_t fan_in = std::max<std::size_t>(
      2,
      std::min(limits::kMostRunsMerged, budget / 4 / (limits::kSpillBlock + SpillFile::kHeader)));
  // Every spill file is written before the first byte of the report: after that the runs are
  // only read, so a temporary directory that fills or goes away cannot cut the report short.
  if (!MergeDown(read.spill, read.runs, fan_in, dir, error)) return kExitRunFailed;
  Output out(STDOUT_FILENO, STDERR_FILENO, StandardOptions(line.quiet));
  BeginReport(line, read.text_bytes, read.text_crc, out);
  StreamSweeper sweeper(line.distance, FormatOfRun(line), out, ReportRoom());
  RunMerger merger(*read.spill, read.runs);
  while (out.error() == 0 && merger.Next(error)) {
    if (!sweeper.Take(merger, error)) return kExitRunFailed;
  }
  if (!error.what.empty()) return kExitRunFailed;
  if (out.error() == 0) {
    if (!sweeper.Finish(error)) return kExitRunFailed;
    EndReport(line, sweeper.clusters(), sweeper.hits(), out);
  }
  return Finished(out, true, line.path, error);
}

// The hit file read in chunks within the limit: when it fits in one, as in memory; else the
// chunks sorted into runs in spill files, and those merged.
int RunWithinLimit(const CommandLine& line, Error& error) {
  const std::string dir = SpillDirectory(line.temp_dir);
  ChunkRuns read;
  if (!ReadChunkRuns(line.path, line.threads, ShardOfRun(line), ReadingOfRun(line), dir, read,
                     error)) {
    AddDecompressHint(line, error);
    if (error.what == "out of memory") error.file = line.path;
    return kExitRunFailed;
  }
  if (read.whole) {
    return ReportTable(line, read.table, read.text_bytes, read.text_crc, ReportRoom(), error);
  }
  return ReportRuns(line, read, dir, error);
}

}  // namespace

int Run(const CommandLine& line, Error& error) {
  // A run that needs more than the machine can back ends with "out of memory", before the system
  // would kill it.
  std::uint64_t budget = line.max_memory != 0 ? line.max_memory : UINT64_MAX;
  if (const auto backed = MachineBackedMemory()) budget = std::min(budget, *backed);
  if (budget != UINT64_MAX) SetMemoryBudget(static_cast<std::size_t>(budget));
  if (line.gather) {
    Output out(STDOUT_FILENO, STDERR_FILENO, StandardOptions(line.quiet));
    if (!GatherShards(line.shard_files, line.format, line.header, line.quiet, out, error)) {
      return kExitRunFailed;
    }
    return Finished(out, true, "", error);
  }
  if (line.max_memory != 0) return RunWithinLimit(line, error);
  return RunInMemory(line, error);
}

}  // namespace hitsweep
