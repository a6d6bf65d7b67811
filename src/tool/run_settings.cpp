#include "tool/run_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/memory.h"
#include "base/parallel.h"
#include "formats/input_formats.h"
#include "input/gzip.h"
#include "scale/spill.h"

namespace hitsweep {

namespace {

// The form asked for; a gather writes the tsv of the shards' hits, whatever their input was.
OutputFormat FormatAsked(const CommandLine& line) {
  const bool text_format = KindOf(line.input_format) != InputKind::kHitText;
  if (line.format == OutputFormat::kTsv && text_format && !line.gather) return OutputFormat::kLines;
  return line.format;
}

// True when the run writes or reads something of each member's input line: the lines of a text
// format's tsv, the columns that -c summarises, the line that -f best writes, and a shard's hits
// for the gather, which may ask for any of them.
bool ReadsMemberLines(const CommandLine& line, OutputFormat format, bool shard) {
  if (KindOf(line.input_format) == InputKind::kHitText) return false;
  return format == OutputFormat::kLines || shard || format == OutputFormat::kBest ||
         !line.summary.empty();
}

// The size of the hit file's text when it is a regular file that is not compressed, as it stands
// before it is read; null otherwise (a compressed file's text may be many times its size).
std::optional<std::uint64_t> InputBytes(const CommandLine& line) {
  // Looked at before it is opened: opening a named pipe would wait for its writer.
  struct stat file {};
  if (line.gather || line.path == "-" || ::stat(line.path.c_str(), &file) != 0 ||
      !S_ISREG(file.st_mode)) {
    return std::nullopt;
  }
  const int fd = ::open(line.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char start[2] = {};
  const ssize_t got = ::pread(fd, start, sizeof start, 0);
  ::close(fd);
  if (got < 0 || IsGzip({start, static_cast<std::size_t>(got)})) return std::nullopt;
  return static_cast<std::uint64_t>(file.st_size);
}

}  // namespace

Settings SettingsOf(const CommandLine& line, int cores, std::optional<std::uint64_t> backed,
                    std::optional<std::uint64_t> input_bytes) {
  const bool limited = line.max_memory != 0;
  std::uint64_t budget = limited ? line.max_memory : UINT64_MAX;
  if (backed) budget = std::min(budget, *backed);
  const bool shard = line.shard_count != 0 && !line.gather;
  const OutputFormat format = shard ? OutputFormat::kShard : FormatAsked(line);
  return {
      .threads = ThreadCount(line.threads == 0 ? AutoThreads(cores, input_bytes) : line.threads),
      .memory = PlanMemory(limited, static_cast<std::size_t>(budget)),
      .temp_dir = SpillDirectory(line.temp_dir),
      .joining = Joining(line.distance, RowOf(line.input_format).bounds),
      // A shard of a text format names its hits by their lines, for a gather's tsv.
      .reading = {line.input_format, ReadsMemberLines(line, format, shard)},
      .format = format,
      .summary = shard ? std::vector<SummaryPair>{} : line.summary,
      .best = line.best,
      .header = line.header,
      .quiet = line.quiet,
      .stats = line.stats,
      .shard = {line.shard_index, line.shard_count},
      .ignore_strand = line.ignore_strand,
      // BED is read by tools that want it sorted (tabix, bedtools' -sorted), so -f bed comes in
      // genome order, asked for or not, and a shard of a run that asks for it is made so; with
      // --ignore-strand a sequence is one group, in that order already.
      .genome_order =
          line.genome_order || (line.format == OutputFormat::kBed && !line.ignore_strand),
      .inputs = line.gather ? line.shard_files : std::vector<std::string>{line.path},
      .distance = {line.distance, line.distance_text},
      .gather = line.gather,
  };
}

Settings MakeSettings(const CommandLine& line) {
  // Only -t 0 looks at the input's size.
  const std::optional<std::uint64_t> input_bytes =
      line.threads == 0 ? InputBytes(line) : std::nullopt;
  Settings settings = SettingsOf(line, CoresToRunOn(), MachineBackedMemory(), input_bytes);
  SetMemoryBudget(settings.memory.budget);
  return settings;
}

}  // namespace hitsweep
