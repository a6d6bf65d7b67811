#include "tool/run_settings.h"

#include <sys/stat.h>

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

// The size of the hit file when it is a regular file, as it stands before it is read.
std::optional<std::uint64_t> InputBytes(const CommandLine& line) {
  struct stat file {};
  if (line.gather || line.path == "-" || ::stat(line.path.c_str(), &file) != 0 ||
      !S_ISREG(file.st_mode)) {
    return std::nullopt;
  }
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
      .reading = {line.input_format, format == OutputFormat::kLines},
      .format = format,
      .header = line.header,
      .quiet = line.quiet,
      .shard = {line.shard_index, line.shard_count},
  };
}

Settings MakeSettings(const CommandLine& line) {
  Settings settings = SettingsOf(line, CoresToRunOn(), MachineBackedMemory(), InputBytes(line));
  SetMemoryBudget(settings.memory.budget);
  return settings;
}

}  // namespace hitsweep
