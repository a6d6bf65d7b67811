// Command line: the options and the two arguments of a run, read from the argument vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/input_format.h"
#include "base/output_format.h"
#include "base/summary_pairs.h"

namespace hitsweep {

// -t when it is not given.
inline constexpr int kDefaultThreads = 1;

// The options and arguments as they were given; SettingsOf (run_settings.h) works out the run's
// settings from them.
struct CommandLine {
  bool help = false;
  bool version = false;
  bool quiet = false;
  // --stats: a summary of the clusters on standard error after the run.
  bool stats = false;
  // -t: 0 for every core the process may run on.
  int threads = kDefaultThreads;
  OutputFormat format = OutputFormat::kReport;
  // -i: the format of the hit file, the hit format itself or a text format converted to it.
  InputFormat input_format = InputFormat::kHits;
  // -c COLUMNS -o OPERATIONS, paired; empty when neither was given.
  std::vector<SummaryPair> summary;
  // --best min|max: the member -f best writes.
  BestMember best = BestMember::kGreatest;
  // --header: the tables begin with a line of column names (the report has none).
  bool header = false;
  // --ignore-strand: one group per sequence, whatever the orientation.
  bool ignore_strand = false;
  // --genome-order: a sequence's clusters by start, whatever their orientation.
  bool genome_order = false;
  // --max-memory: the most bytes the run may hold, 0 for no limit; --temp-dir: where it spills.
  std::uint64_t max_memory = 0;
  std::string temp_dir;
  // --shard I/N: 1 <= shard_index <= shard_count; shard_count 0 for the whole run as usual.
  std::uint64_t shard_index = 0;
  std::uint64_t shard_count = 0;
  // --gather: the arguments are the outputs of the shards of one run, not a hit file and a
  // distance.
  bool gather = false;
  std::vector<std::string> shard_files;
  std::string path;  // the hit file; "-" is standard input
  std::string distance_text;
  double distance = 0;
};

// Reads `argv[1, argc)` with getopt_long: options first, GNU style (short options bundled or
// apart, "-fVALUE", "-f VALUE", "--format=VALUE", "--format VALUE", long options abbreviated to
// any prefix that names one), "--" ending them, then the hit file and the distance, or, with
// --gather, one or more shard outputs. The distance must be a number as strtod reads one, the
// whole argument (whitespace around it allowed). Returns
// true with `line` set; with -h or --version the arguments are not required. On a usage error
// returns false with `problem` set to its message (without the "hitsweep: " prefix, empty for a
// wrong number of arguments, which the usage line and its hint alone tell) and `usage_line_too`
// saying whether the usage line and the hint to --help (HelpHintLine) follow the message.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& problem,
                      bool& usage_line_too);

// "Usage: PROGRAM hit_file distance" for `program` as the process received it (argv[0], or ""
// when the argument vector is empty; as ShownName shows it), without a line feed.
std::string UsageLine(const char* program);

// "Try 'PROGRAM --help' for more information.", the line after the usage line, GNU style, with
// `program` as UsageLine shows it, without a line feed.
std::string HelpHintLine(const char* program);

// The text of --help, ending with a line feed.
std::string HelpText();

// The text of --version, ending with a line feed.
std::string VersionText();

// `text` as one word of a POSIX shell command: as it is when it holds only characters that no
// shell treats specially; in $'...' with ShownName's escapes when it holds bytes that ShownName
// escapes, so that the word can be shown in a message; in single quotes otherwise.
std::string ShellWord(const std::string& text);

}  // namespace hitsweep
