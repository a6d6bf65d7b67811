#include "tool/run_settings.h"

#include <algorithm>

#include "base/memory.h"
#include "base/parallel.h"
#include "scale/spill.h"

namespace hitsweep {

namespace {

// The form asked for; a gather writes the tsv of the shards' hits, whatever their input was.
OutputFormat FormatAsked(const CommandLine& line) {
  const bool text_format = line.input_format != InputFormat::kHits;
  if (line.format == OutputFormat::kTsv && text_format && !line.gather) return OutputFormat::kLines;
  return line.format;
}

// True when the run writes or reads something of each member's input line: the lines of a text
// format's tsv, the columns that -c summarises, the line that -f best writes, and a shard's hits
// for the gather, which may ask for any of them.
bool ReadsMemberLines(const CommandLine& line, OutputFormat format, bool shard) {
  if (line.input_format == InputFormat::kHits) return false;
  return format == OutputFormat::kLines || shard || format == OutputFormat::kBest ||
         !line.summary.empty();
}

}  // namespace

Settings SettingsOf(const CommandLine& line, int cores, std::optional<std::uint64_t> backed) {
  const bool limited = line.max_memory != 0;
  std::uint64_t budget = limited ? line.max_memory : UINT64_MAX;
  if (backed) budget = std::min(budget, *backed);
  const bool shard = line.shard_count != 0 && !line.gather;
  const OutputFormat format = shard ? OutputFormat::kShard : FormatAsked(line);
  return {
      .threads = ThreadCount(line.threads == 0 ? cores : line.threads),
      .memory = PlanMemory(limited, static_cast<std::size_t>(budget)),
      .temp_dir = SpillDirectory(line.temp_dir),
      // A shard of a text format names its hits by their lines, for a gather's tsv.
      .reading = {line.input_format, ReadsMemberLines(line, format, shard)},
      .format = format,
      .summary = shard ? std::vector<SummaryPair>{} : line.summary,
      .best = line.best,
      .header = line.header,
      .quiet = line.quiet,
      .shard = {line.shard_index, line.shard_count},
  };
}

Settings MakeSettings(const CommandLine& line) {
  Settings settings = SettingsOf(line, CoresToRunOn(), MachineBackedMemory());
  SetMemoryBudget(settings.memory.budget);
  return settings;
}

}  // namespace hitsweep
