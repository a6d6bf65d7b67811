#include "run.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gather.h"
#include "hit_reader.h"
#include "memory.h"
#include "output.h"
#include "shard.h"
#include "sort.h"
#include "sweep.h"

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
    error = {"", 0, std::string("cannot write to standard output: ") + std::strerror(out.error())};
    return kExitRunFailed;
  }
  return 0;
}

// Writes `line` as a block of the report.
void WriteLine(Output& out, const std::string& line) {
  OutputBlock block;
  block.Append(line);
  out.Write(block);
}

// The whole hit file in memory: read, sorted, swept; for a shard, its sequences in its own form
// between the lines that tell the gather which run and shard it is.
int RunInMemory(const CommandLine& line, Error& error) {
  const Shard shard{line.shard_index, line.shard_count};
  HitTable table;
  if (!ReadHitFile(line.path.c_str(), table, error, line.threads, shard)) {
    if (!error.decompress_with.empty()) {
      error.what += " (decompress it first: " + error.decompress_with + " -dc " +
                    ShellWord(line.path) + " | hitsweep - " + ShellWord(line.distance_text) + ")";
    }
    return kExitRunFailed;
  }
  if (!SortGroups(table, line.threads)) {
    error = Error::OutOfMemory(line.path);
    return kExitRunFailed;
  }
  Output out(STDOUT_FILENO, STDERR_FILENO, StandardOptions(line.quiet));
  if (!line.quiet) out.Diagnostic("Read hit file");
  if (shard.count != 0) {
    const std::string_view text = table.text.view();
    const ShardHeader header{
        shard, DistanceText(line.distance), text.size(),
        static_cast<std::uint32_t>(libdeflate_crc32(0, text.data(), text.size()))};
    WriteLine(out, ShardHeaderLine(header));
  }
  const std::optional<std::uint64_t> clusters =
      ClusterGroups(table, line.distance, out,
                    shard.count != 0 ? OutputFormat::kShard : line.format, line.threads);
  if (clusters && shard.count != 0) {
    WriteLine(out, ShardTrailerLine(*clusters, table.hits.size()));
  }
  return Finished(out, clusters.has_value(), line.path, error);
}

}  // namespace

int Run(const CommandLine& line, Error& error) {
  // A run that needs more than the machine can back ends with "out of memory", before the system
  // would kill it.
  if (const auto backed = MachineBackedMemory()) SetMemoryBudget(*backed);
  if (line.gather) {
    Output out(STDOUT_FILENO, STDERR_FILENO, StandardOptions(line.quiet));
    if (!GatherShards(line.shard_files, line.format, line.quiet, out, error)) {
      return kExitRunFailed;
    }
    return Finished(out, true, "", error);
  }
  return RunInMemory(line, error);
}

}  // namespace hitsweep
