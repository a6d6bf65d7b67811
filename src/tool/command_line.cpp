#include "tool/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/byte_classes.h"
#include "base/error.h"
#include "base/parallel.h"
#include "base/thresholds.h"
#include "formats/input_formats.h"
#include "hits/summary.h"
#include "output/output_formats.h"

#ifndef HITSWEEP_VERSION
#define HITSWEEP_VERSION "unknown"
#endif

namespace hitsweep {

namespace {

// The whole of `text` as strtod reads a number, whitespace around it allowed.
bool ReadDistance(const std::string& text, double& distance) {
  const char* const begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin) return false;
  while (*end != '\0' && IsSpace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  // A magnitude beyond a double is infinity, as it always was; only the text is checked here.
  distance = value;
  return true;
}

// An argument as it may be shown in a message (see ShownText).
std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(ShownText(text)).push_back('\'');
  return quoted;
}

// The options, for getopt_long: each long one with the value that getopt_long gives for it, which
// for those that have a short form is that letter.
enum : int {
  kVersionOption = 256,
  kShardOption,
  kGatherOption,
  kHeaderOption,
  kBestOption,
  kIgnoreStrandOption,
  kGenomeOrderOption,
  kStatsOption,
};
constexpr char kShortOptions[] = "+:c:f:hi:o:qt:S:T:";  // +: options end at the first argument
const struct option kLongOptions[] = {
    {"best", required_argument, nullptr, kBestOption},
    {"columns", required_argument, nullptr, 'c'},
    {"format", required_argument, nullptr, 'f'},
    {"gather", no_argument, nullptr, kGatherOption},
    {"genome-order", no_argument, nullptr, kGenomeOrderOption},
    {"help", no_argument, nullptr, 'h'},
    {"input-format", required_argument, nullptr, 'i'},
    {"max-memory", required_argument, nullptr, 'S'},
    {"operations", required_argument, nullptr, 'o'},
    {"header", no_argument, nullptr, kHeaderOption},
    {"ignore-strand", no_argument, nullptr, kIgnoreStrandOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"shard", required_argument, nullptr, kShardOption},
    {"stats", no_argument, nullptr, kStatsOption},
    {"temp-dir", required_argument, nullptr, 'T'},
    {"threads", required_argument, nullptr, 't'},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

constexpr std::string_view kThreadCount = "a number of threads, 0 for every core";
constexpr std::string_view kSize = "a size in bytes, or with a K, M or G suffix of 1024s";
constexpr std::string_view kShardText = "I/N, shard I of N, 1 <= I <= N";
constexpr std::string_view kDirectory = "a directory";
constexpr std::string_view kColumns = "column numbers from 1, separated by commas";
constexpr std::string_view kOperations = "operations, separated by commas";
constexpr std::string_view kBestKinds = "max or min";

// What the value of option `code` must be, for the message when it is missing.
std::string ValueExpected(int code) {
  switch (code) {
    case 'f':
      return OutputFormatNames();
    case 'i':
      return InputFormatNames();
    case 't':
      return std::string(kThreadCount);
    case 'S':
      return std::string(kSize);
    case kShardOption:
      return std::string(kShardText);
    case 'T':
      return std::string(kDirectory);
    case 'c':
      return std::string(kColumns);
    case 'o':
      return std::string(kOperations);
    case kBestOption:
      return std::string(kBestKinds);
  }
  return "";
}

// The whole of `text` as an unsigned number, or false.
bool ReadWhole(std::string_view text, std::uint64_t& number) {
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
  return status == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The value of --max-memory: bytes, or K, M or G (or k, m, g) times 1024, 1024^2, 1024^3.
bool ReadSize(std::string_view text, std::uint64_t& bytes) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  std::uint64_t number = 0;
  if (!ReadWhole(text, number) || number > (UINT64_MAX >> shift)) return false;
  bytes = number << shift;
  return true;
}

// A size as --max-memory takes it, in the largest unit that writes it whole.
std::string SizeText(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + "M";
  if (bytes % (std::uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + "K";
  return std::to_string(bytes);
}

// The value of --shard: I/N with 1 <= I <= N.
bool ReadShard(std::string_view text, std::uint64_t& index, std::uint64_t& count) {
  const std::size_t slash = text.find('/');
  return slash != std::string_view::npos && ReadWhole(text.substr(0, slash), index) &&
         ReadWhole(text.substr(slash + 1), count) && index >= 1 && index <= count;
}

// The value of -t: a whole number from 0 to kMostThreads, 0 being every core the process may run
// on (which the settings work out).
bool ReadThreads(std::string_view text, int& threads) {
  int count = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (status != std::errc{} || end != text.data() + text.size() || count < 0 ||
      count > kMostThreads) {
    return false;
  }
  threads = count;
  return true;
}

// The value of --best: the member of the greatest value or of the least.
bool ReadBest(std::string_view text, BestMember& best) {
  if (text == "max") {
    best = BestMember::kGreatest;
  } else if (text == "min") {
    best = BestMember::kLeast;
  } else {
    return false;
  }
  return true;
}

// -c and -o, each needing the other and a table of clusters, paired into `line.summary`.
bool ReadSummary(bool columns_given, const std::string& columns, bool operations_given,
                 const std::string& operations, CommandLine& line, std::string& problem) {
  if (!operations_given) {
    problem = SummaryHalfProblem("-c", "-o");
    return false;
  }
  if (!columns_given) {
    problem = SummaryHalfProblem("-o", "-c");
    return false;
  }
  if (!RowOf(line.format).summarised) {
    problem = SummaryFormatProblem(RowOf(line.format).name, SummarisedFormatNames());
    return false;
  }
  return ParseSummaryLists(columns, operations, line.summary, problem);
}

// The long option that `typed` ("--NAME" or "--NAME=VALUE") names, as it was typed, and the long
// options whose names it begins.
std::string_view LongName(std::string_view typed) { return typed.substr(0, typed.find('=')); }
std::string Candidates(std::string_view name) {
  std::string candidates;
  for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
    if (!std::string_view(o->name).starts_with(name.substr(2))) continue;
    if (!candidates.empty()) candidates += ", ";
    candidates.append("--").append(o->name);
  }
  return candidates;
}

// The message for getopt_long's answer `code` ('?' or ':') about `element`, the argument it was
// reading when it failed, and `optopt`, the option concerned.
std::string OptionProblem(int code, std::string_view element, int option_code) {
  const bool long_option = element.starts_with("--");
  if (code == ':') {
    const std::string name = long_option ? std::string(LongName(element))
                                         : std::string("-") + static_cast<char>(option_code);
    return "option " + Quoted(name) + " needs a value: " + ValueExpected(option_code);
  }
  // A short option letter that is not one, or a long option that names none, several, or one that
  // takes no value given one.
  if (!long_option || (option_code > 0 && option_code < 256 &&
                       std::string_view(kShortOptions).find(static_cast<char>(option_code)) ==
                           std::string_view::npos)) {
    return "unknown option " + Quoted(std::string("-") + static_cast<char>(option_code));
  }
  const std::string_view name = LongName(element);
  if (option_code != 0) return "option " + Quoted(name) + " takes no value";
  const std::string candidates = Candidates(name);
  if (candidates.find(',') != std::string::npos) {
    return "option " + Quoted(name) + " is ambiguous: " + candidates;
  }
  return "unknown option " + Quoted(name);
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& problem,
                      bool& usage_line_too) {
  line = CommandLine{};
  usage_line_too = true;
  // getopt_long writes no message of its own; 0 starts it afresh for this argument vector. With
  // options ending at the first argument it never reorders the vector.
  opterr = 0;
  optind = 0;
  char* const* const args = const_cast<char* const*>(argv);
  std::string columns;
  std::string operations;
  bool columns_given = false;
  bool operations_given = false;
  for (;;) {
    const int code = getopt_long(argc, args, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    switch (code) {
      case 'f':
        if (!ReadOutputFormat(optarg, line.format)) {
          problem = "format " + Quoted(optarg) + " is not " + OutputFormatNames();
          return false;
        }
        break;
      case 'h':
        line.help = true;
        break;
      case 'i':
        if (!ReadInputFormat(optarg, line.input_format)) {
          problem = "input format " + Quoted(optarg) + " is not " + InputFormatNames();
          return false;
        }
        break;
      case 'q':
        line.quiet = true;
        break;
      case 't':
        if (!ReadThreads(optarg, line.threads)) {
          problem = "threads " + Quoted(optarg) + " is not " + std::string(kThreadCount) +
                    ", at most " + std::to_string(kMostThreads);
          return false;
        }
        break;
      case kVersionOption:
        line.version = true;
        break;
      case 'S':
        if (!ReadSize(optarg, line.max_memory) || line.max_memory < limits::kLeastMemory) {
          problem = "memory " + Quoted(optarg) + " is not " + std::string(kSize) + ", at least " +
                    SizeText(limits::kLeastMemory);
          return false;
        }
        break;
      case 'T':
        if (*optarg == '\0') {
          problem = "temporary directory '' is not " + std::string(kDirectory);
          return false;
        }
        line.temp_dir = optarg;
        break;
      case kShardOption:
        if (!ReadShard(optarg, line.shard_index, line.shard_count)) {
          problem = "shard " + Quoted(optarg) + " is not " + std::string(kShardText);
          return false;
        }
        break;
      case kGatherOption:
        line.gather = true;
        break;
      case kHeaderOption:
        line.header = true;
        break;
      case kStatsOption:
        line.stats = true;
        break;
      case 'c':
        columns = optarg;
        columns_given = true;
        break;
      case 'o':
        operations = optarg;
        operations_given = true;
        break;
      case kBestOption:
        if (!ReadBest(optarg, line.best)) {
          problem = "best " + Quoted(optarg) + " is not " + std::string(kBestKinds);
          return false;
        }
        break;
      case kIgnoreStrandOption:
        line.ignore_strand = true;
        break;
      case kGenomeOrderOption:
        line.genome_order = true;
        break;
      default:
        // A short option is reported by its letter; a long one by the argument that held it,
        // which getopt_long has always passed by then.
        problem = OptionProblem(code, optind > 0 && optind <= argc ? argv[optind - 1] : "", optopt);
        return false;
    }
  }
  if (line.help || line.version) return true;
  if ((columns_given || operations_given) &&
      !ReadSummary(columns_given, columns, operations_given, operations, line, problem)) {
    usage_line_too = false;
    return false;
  }
  const int i = optind;
  if (line.gather) {
    if (i == argc) {
      problem.clear();
      return false;
    }
    line.shard_files.assign(argv + i, argv + argc);
    return true;
  }
  if (argc - i != 2) {
    problem.clear();
    return false;
  }
  line.path = argv[i];
  line.distance_text = argv[i + 1];
  if (!ReadDistance(line.distance_text, line.distance)) {
    usage_line_too = false;
    problem = "distance " + Quoted(line.distance_text) + " is not a number";
    return false;
  }
  return true;
}

namespace {

std::string ProgramName(const char* program) {
  return ShownName(program != nullptr ? program : "");
}

}  // namespace

std::string UsageLine(const char* program) {
  return "Usage: " + ProgramName(program) + " hit_file distance";
}

std::string HelpHintLine(const char* program) {
  return "Try '" + ProgramName(program) + " --help' for more information.";
}

namespace {

// The column where the help text of an option begins, and the width it is wrapped to.
constexpr std::size_t kHelpColumn = 23;
constexpr std::size_t kHelpWidth = 84;

// An option's entry in --help: `lead` (the option, as its first line begins; on lines of its own
// when it leaves no room) and `text`, wrapped at word boundaries from kHelpColumn on.
std::string HelpEntry(std::string_view lead, std::string_view text) {
  std::string entry(lead);
  if (entry.size() + 2 > kHelpColumn) entry += '\n';
  std::size_t line_start = entry.rfind('\n') + 1;
  entry.resize(line_start + kHelpColumn, ' ');
  bool first = true;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    if (!first && entry.size() - line_start + 1 + word.size() > kHelpWidth) {
      entry += '\n';
      line_start = entry.size();
      entry.append(kHelpColumn, ' ');
      first = true;
    }
    if (!first) entry += ' ';
    entry.append(word);
    first = false;
  }
  return entry + '\n';
}

// Each named format of -f, then of -i, with what the help says of it.
std::string OutputFormatsHelp() {
  std::vector<std::string> items;
  for (const OutputFormatRow& row : OutputFormatRows()) {
    if (!row.name.empty())
      items.push_back(std::string(row.name) + " (" + std::string(row.help) + ")");
  }
  return OneOf(std::vector<std::string_view>(items.begin(), items.end()));
}
std::string InputFormatsHelp() {
  std::vector<std::string> items;
  for (const InputFormatRow& row : InputFormatRows()) {
    items.emplace_back(row.name);
    if (!row.help.empty()) items.back() += " (" + std::string(row.help) + ")";
  }
  return OneOf(std::vector<std::string_view>(items.begin(), items.end()));
}
std::string OperationsHelp() {
  std::string list;
  for (const OperationRow& row : OperationRows()) {
    if (!list.empty()) list += ", ";
    list.append(row.name);
  }
  return list;
}

}  // namespace

std::string HelpText() {
  return "Usage: hitsweep [OPTIONS] HIT_FILE DISTANCE\n"
         "       hitsweep --gather [-f FORMAT] [-c COLS -o OPS] [--header] [-q] [--stats]\n"
         "                SHARD...\n"
         "\n"
         "Clusters hits (six whitespace-separated fields: name, sequence, orientation, start,\n"
         "end, value) into single-linkage clusters, one sweep per sequence and orientation, and\n"
         "writes the clusters to standard output.\n"
         "\n"
         "Arguments:\n"
         "  HIT_FILE             the hit file, plain, gzip or bgzip; - is standard input\n"
         "  DISTANCE             a hit joins a cluster it overlaps or lies within DISTANCE of;\n"
         "                       negative or nan: overlaps only (with -i, sharing a base)\n"
         "\n"
         "Options:\n" +
         HelpEntry("  -f, --format FORMAT", OutputFormatsHelp()) +
         HelpEntry("  -c, --columns COLUMNS\n  -o, --operations OPERATIONS",
                   AllOf(SummarisedFormatNames()) +
                       " end with a column for each pair of an operation and a column of the "
                       "members' input lines, as bedtools merge -c -o: " +
                       OperationsHelp() + "; the numeric ones leave out .") +
         "      --best max|min   -f best writes the member of the greatest (default) or the\n"
         "                       least value\n" +
         HelpEntry("      --header",
                   AllOf(FormatNamesWithHeaders()) + " begin with a line of column names") +
         HelpEntry("  -i, --input-format FORMAT",
                   InputFormatsHelp() +
                       "; all on BED coordinates, and tsv writes each line as read (an "
                       "alignment as its BED6)") +
         "      --ignore-strand  one sweep per sequence, whatever the orientation; clusters and\n"
         "                       bed write the orientation of such a cluster as .\n"
         "      --genome-order   a sequence's clusters by start across orientations, numbered\n"
         "                       so, in every form, as bed always has them (sort -k1,1 -k2,2n)\n"
         "  -q, --quiet          no progress lines on standard error (errors are still written)\n"
         "      --stats          after the run, a summary on standard error: the hits, groups\n"
         "                       and clusters, the largest cluster and a histogram of the\n"
         "                       cluster sizes (also with -q)\n"
         "  -t, --threads N      run on N threads (default 1; 0: every core this process may\n"
         "                       use, as the input's size keeps busy); the output is the\n"
         "                       same for every N\n"
         "  -S, --max-memory SIZE\n"
         "                       stay within SIZE bytes of memory and 32M more (K, M, G: 1024s;\n"
         "                       at least 16M), spilling to temporary files; the output is the\n"
         "                       same\n"
         "  -T, --temp-dir DIR   where spill files go (default $TMPDIR, else /tmp)\n"
         "      --shard I/N      cluster only the sequences of shard I of N, in a form for "
         "--gather\n"
         "      --gather         the arguments are the outputs of all N shards of one run: write\n"
         "                       what the run writes (with -f, --header, -q and --stats)\n"
         "  -h, --help           this text\n"
         "      --version        the version\n"
         "  --                   ends the options\n"
         "\n"
         "Exit status: 0 the run was complete, 1 usage error, 2 the hit file could not be read\n"
         "or was malformed, memory ran out, or the output could not be written.\n"
         "\n"
         "Example:\n"
         "  hitsweep --format tsv hits.txt 10 > hits-with-clusters.tsv\n";
}

std::string VersionText() { return std::string("hitsweep ") + HITSWEEP_VERSION + "\n"; }

std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./+-:=,@%") == std::string::npos;
  if (plain) return text;
  if (!ShownAsItIs(text)) {
    // Bytes a message does not show as they are: the $'...' quoting of bash, zsh, ksh and POSIX
    // shells since 2024, whose \xNN escapes are ShownName's.
    std::string word = "$'";
    for (const char c : ShownName(text)) {
      if (c == '\'') word += '\\';
      word += c;
    }
    return word + "'";
  }
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace hitsweep
