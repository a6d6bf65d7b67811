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

bool ReadsTextFormat(const Settings& settings) {
  return settings.reading.format != InputFormat::kHits;
}

// What comes before the clusters, once the input is read: the diagnostic that says so, the line
// of column names (--header; a shard leaves it to the gather), and for a shard the line that tells
// the gather which run and shard it is (the input text being `text_bytes` bytes with CRC-32
// `text_crc`).
void BeginReport(const CommandLine& line, const Settings& settings, std::uint64_t text_bytes,
                 std::uint32_t text_crc, Output& out) {
  if (!settings.quiet) out.Diagnostic("Read hit file");
  if (settings.header && settings.shard.count == 0) WriteHeader(settings.format, out);
  if (settings.shard.count != 0) {
    const std::string input_format =
        ReadsTextFormat(settings) ? std::string(InputFormatName(settings.reading.format)) : "";
    WriteShardHeader(
        {settings.shard, DistanceText(line.distance), text_bytes, text_crc, input_format}, out);
  }
}

// What comes after them: for a shard, the line that tells the gather it is whole and unchanged.
void EndReport(const Settings& settings, std::uint64_t clusters, std::uint64_t hits, Output& out) {
  if (settings.shard.count != 0) WriteShardTrailer(clusters, hits, out);
}

// The report of the sorted `table`, its blocks holding about `block_room` bytes at once.
int ReportTable(const CommandLine& line, const Settings& settings, const HitTable& table,
                std::uint64_t text_bytes, std::uint32_t text_crc, std::size_t block_room,
                Error& error) {
  Output out(STDOUT_FILENO, STDERR_FILENO, StandardOptions(settings.quiet));
  BeginReport(line, settings, text_bytes, text_crc, out);
  const std::optional<std::uint64_t> clusters =
      ClusterGroups(table, line.distance, out, settings.format, settings.threads.count, block_room);
  if (clusters) EndReport(settings, *clusters, table.hits.size(), out);
  return Finished(out, clusters.has_value(), line.path, error);
}

std::uint32_t Crc32(std::string_view text) {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, text.data(), text.size()));
}

// Reads the loaded hit file into `table`: a text format converted first. Sets `text_bytes` and
// `text_crc` to those of the file's text. On failure `error` names the file.
bool ReadLoaded(const CommandLine& line, const Settings& settings, InputText&& text,
                HitTable& table, std::uint64_t& text_bytes, std::uint32_t& text_crc, Error& error) {
  const int threads = settings.threads.count;
  text_bytes = text.size();
  text_crc = Crc32(text.view());
  error.file = line.path;
  if (!ReadsTextFormat(settings)) {
    if (ParseHits(std::move(text), table, error, threads, settings.shard)) return true;
    // The text is left as it was: it tells whether the file is of a format that -i reads.
    if (error.line != 0) error.what += FormatHint(text.view().substr(0, kHintBytes));
    error.file = line.path;
    return false;
  }
  InputText converted;
  if (!ConvertTextInPlace(std::move(text), settings.reading, threads, converted, error)) {
    error.file = line.path;
    return false;
  }
  const bool read =
      ParseHits(std::move(converted), table, error, threads, settings.shard, ValueRule::kAnyWord);
  error.file = line.path;
  return read;
}

// The whole hit file in memory: read, sorted, swept.
int RunInMemory(const CommandLine& line, const Settings& settings, Error& error) {
  HitTable table;
  std::uint64_t text_bytes = 0;
  std::uint32_t text_crc = 0;
  {
    InputText text;
    if (!LoadFile(line.path.c_str(), text, error, settings.threads.count)) {
      AddDecompressHint(line, error);
      return kExitRunFailed;
    }
    if (!ReadLoaded(line, settings, std::move(text), table, text_bytes, text_crc, error)) {
      return kExitRunFailed;
    }
  }
  error = {};
  if (!SortGroups(table, settings.threads.count)) {
    error = Error::OutOfMemory(line.path);
    return kExitRunFailed;
  }
  return ReportTable(line, settings, table, text_bytes, text_crc, SIZE_MAX, error);
}

// The runs of a hit file read within the limit, merged into the sweep.
int ReportRuns(const CommandLine& line, const Settings& settings, ChunkRuns& read, Error& error) {
  const MemoryPlan& memory = settings.memory;
  // As many runs merged at once as the plan's merge_bytes holds a block of each.
  const std::size_t fan_in = std::max<std::size_t>(
      2, std::min(limits::kMostRunsMerged,
                  memory.merge_bytes / (limits::kSpillBlock + SpillFile::kHeader)));
  // Every spill file is written before the first byte of the report: after that the runs are
  // only read, so a temporary directory that fills or goes away cannot cut the report short.
  if (!MergeDown(read.spill, read.runs, fan_in, settings.temp_dir, error)) return kExitRunFailed;
  Output out(STDOUT_FILENO, STDERR_FILENO, StandardOptions(settings.quiet));
  BeginReport(line, settings, read.text_bytes, read.text_crc, out);
  StreamSweeper sweeper(line.distance, settings.format, out, memory.held_lines_bytes);
  RunMerger merger(*read.spill, read.runs);
  while (out.error() == 0 && merger.Next(error)) {
    if (!sweeper.Take(merger, error)) return kExitRunFailed;
  }
  if (error) return kExitRunFailed;
  if (out.error() == 0) {
    if (!sweeper.Finish(error)) return kExitRunFailed;
    EndReport(settings, sweeper.clusters(), sweeper.hits(), out);
  }
  return Finished(out, true, line.path, error);
}

// The hit file read in chunks within the limit: when it fits in one, as in memory; else the
// chunks sorted into runs in spill files, and those merged.
int RunWithinLimit(const CommandLine& line, const Settings& settings, Error& error) {
  ChunkRuns read;
  if (!ReadChunkRuns(line.path, settings, read, error)) {
    error.what += read.hint;
    AddDecompressHint(line, error);
    if (error.kind == ErrorKind::kOutOfMemory) error.file = line.path;
    return kExitRunFailed;
  }
  if (read.whole) {
    return ReportTable(line, settings, read.table, read.text_bytes, read.text_crc,
                       settings.memory.held_lines_bytes, error);
  }
  return ReportRuns(line, settings, read, error);
}

}  // namespace

int Run(const CommandLine& line, const Settings& settings, Error& error) {
  GiveFreedBlocksBack();
  if (line.gather) {
    Output out(STDOUT_FILENO, STDERR_FILENO, StandardOptions(settings.quiet));
    if (!GatherShards(line.shard_files, settings, out, error)) return kExitRunFailed;
    return Finished(out, true, "", error);
  }
  if (settings.memory.limited) return RunWithinLimit(line, settings, error);
  return RunInMemory(line, settings, error);
}

}  // namespace hitsweep
