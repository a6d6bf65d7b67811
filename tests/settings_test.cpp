// The settings of a run, as the command line and the machine set them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "base/thresholds.h"
#include "tool/run_settings.h"

namespace hitsweep {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The command line of `args` (after the program's name), which must be a valid one.
CommandLine LineOf(std::vector<const char*> args) {
  args.insert(args.begin(), "hitsweep");
  CommandLine line;
  std::string problem;
  bool usage_line_too = false;
  EXPECT_TRUE(
      ParseCommandLine(static_cast<int>(args.size()), args.data(), line, problem, usage_line_too))
      << problem;
  return line;
}

// -t, and the budget from --max-memory and the memory the machine backs, on a machine of 6
// cores.
TEST(SettingsOf, ThreadsAndBudget) {
  constexpr std::size_t kLimit = 64 * kMiB;
  // clang-format off
  const struct {
    std::vector<const char*> args;
    std::optional<std::uint64_t> backed;
    int threads;
    bool limited;
    std::size_t budget;
  } kCases[] = {
      {{"h", "1"},                        std::nullopt, 1, false, SIZE_MAX},
      {{"-t", "3", "h", "1"},             std::nullopt, 3, false, SIZE_MAX},
      {{"-t", "0", "h", "1"},             std::nullopt, 6, false, SIZE_MAX},
      {{"h", "1"},                        1024 * kMiB,  1, false, 1024 * kMiB},
      {{"-S", "64M", "h", "1"},           std::nullopt, 1, true,  kLimit},
      {{"-S", "64M", "h", "1"},           1024 * kMiB,  1, true,  kLimit},
      {{"-S", "64M", "-t0", "h", "1"},    32 * kMiB,    6, true,  32 * kMiB},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.args.front()) + " ... backed " +
                 (c.backed ? std::to_string(*c.backed) : "unknown"));
    const Settings settings = SettingsOf(LineOf(c.args), 6, c.backed);
    EXPECT_EQ(settings.threads.count, c.threads);
    EXPECT_EQ(settings.memory.limited, c.limited);
    EXPECT_EQ(settings.memory.budget, c.budget);
    // The plan is the budget's, whoever set it.
    EXPECT_EQ(settings.memory.chunk_bytes, PlanMemory(c.limited, c.budget).chunk_bytes);
  }
}

// -t 0 on as many threads as the input keeps busy, within the cores and no fewer than the fewest
// (or every core where there are fewer); every core for an input of unknown size. -t N is N
// whatever the input.
TEST(SettingsOf, ThreadsOfAutoByInputSize) {
  constexpr std::uint64_t kPer = limits::kTextPerThread;
  constexpr int kFewest = limits::kFewestAutoThreads;
  // clang-format off
  const struct {
    const char* threads;
    int cores;
    std::optional<std::uint64_t> input_bytes;
    int expected;
  } kCases[] = {
      {"0", 15, std::nullopt,     15},
      {"0", 15, 0,                kFewest},
      {"0", 2,  0,                2},
      {"0", 15, 3 * kPer,         kFewest},
      {"0", 15, 10 * kPer - 1,    9},
      {"0", 15, 10 * kPer,        10},
      {"0", 15, 100 * kPer,       15},
      {"0", 1,  100 * kPer,       1},
      {"3", 15, 100 * kPer,       3},
      {"12", 4, 0,                12},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("-t ") + c.threads + " on " + std::to_string(c.cores) + " cores, " +
                 (c.input_bytes ? std::to_string(*c.input_bytes) : "unknown") + " bytes");
    const Settings settings =
        SettingsOf(LineOf({"-t", c.threads, "h", "1"}), c.cores, std::nullopt, c.input_bytes);
    EXPECT_EQ(settings.threads.count, c.expected);
  }
}

// -t 0 takes the size of a plain regular file; a compressed file, a named pipe (looked at without
// being opened, which would wait for a writer), standard input and a file that is not there
// count as of unknown size.
TEST(MakeSettings, AutoThreadsFromTheInputFile) {
  const std::string dir = ::testing::TempDir();
  const std::string plain = dir + "settings_test_plain";
  const std::string packed = dir + "settings_test_packed";
  const std::string pipe = dir + "settings_test_pipe";
  std::ofstream(plain, std::ios::binary | std::ios::trunc) << "q chr1 + 1 2 0.5\n";
  std::ofstream(packed, std::ios::binary | std::ios::trunc) << "\x1f\x8b\x08 and the rest";
  ::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int cores = CoresToRunOn();
  const struct {
    std::string path;
    std::optional<std::uint64_t> bytes;
  } kCases[] = {
      {plain, 17},
      {packed, std::nullopt},
      {pipe, std::nullopt},
      {"-", std::nullopt},
      {dir + "settings_test_absent", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const Settings settings = MakeSettings(LineOf({"-t", "0", c.path.c_str(), "1"}));
    EXPECT_EQ(settings.threads.count, AutoThreads(cores, c.bytes));
  }
  ::unlink(pipe.c_str());
}

// A shard writes its own form, which the gather reads; the gather writes the form asked for. The
// tsv of a text format writes each hit as its line, and so reads each record named by its line.
TEST(SettingsOf, FormOfTheOutput) {
  constexpr InputFormat kHits = InputFormat::kHits;
  // clang-format off
  const struct {
    std::vector<const char*> args;
    OutputFormat format;
    Shard shard;
    InputFormat input;
    bool lines_as_names;
  } kCases[] = {
      {{"h", "1"},                                          OutputFormat::kReport,   {0, 0}, kHits,             false},
      {{"-f", "bed", "--header", "h", "1"},                 OutputFormat::kBed,      {0, 0}, kHits,             false},
      {{"-f", "tsv", "h", "1"},                             OutputFormat::kTsv,      {0, 0}, kHits,             false},
      {{"--shard", "2/3", "-f", "tsv", "h", "1"},           OutputFormat::kShard,    {2, 3}, kHits,             false},
      {{"--gather", "-f", "clusters", "s1", "s2"},          OutputFormat::kClusters, {0, 0}, kHits,             false},
      {{"--gather", "--shard", "1/2", "-f", "tsv", "s1"},   OutputFormat::kTsv,      {1, 2}, kHits,             false},
      {{"-i", "bed", "-f", "tsv", "h", "1"},                OutputFormat::kLines,    {0, 0}, InputFormat::kBed, true},
      {{"-i", "gff", "-f", "clusters", "h", "1"},           OutputFormat::kClusters, {0, 0}, InputFormat::kGff, false},
      // A shard of a text format carries the lines, for a gather's tsv, whatever its -f.
      {{"-i", "vcf", "--shard", "1/2", "-f", "tsv", "h", "1"}, OutputFormat::kShard, {1, 2}, InputFormat::kVcf, true},
      {{"-i", "bed", "--shard", "1/2", "h", "1"},           OutputFormat::kShard,    {1, 2}, InputFormat::kBed, true},
      {{"--gather", "-i", "paf", "-f", "tsv", "s1"},        OutputFormat::kTsv,      {0, 0}, InputFormat::kPaf, false},
  };
  // clang-format on
  for (const auto& c : kCases) {
    std::string args;
    for (const char* arg : c.args) args += std::string(arg) + " ";
    SCOPED_TRACE(args);
    const Settings settings = SettingsOf(LineOf(c.args), 1, std::nullopt);
    EXPECT_EQ(settings.format, c.format);
    EXPECT_EQ(settings.shard.index, c.shard.index);
    EXPECT_EQ(settings.shard.count, c.shard.count);
    EXPECT_EQ(settings.reading.format, c.input);
    EXPECT_EQ(settings.reading.lines_as_names, c.lines_as_names);
  }
  const Settings settings =
      SettingsOf(LineOf({"-q", "--header", "-T", "/spill here", "h", "1"}), 1, std::nullopt);
  EXPECT_TRUE(settings.quiet);
  EXPECT_TRUE(settings.header);
  EXPECT_EQ(settings.temp_dir, "/spill here");
}

// The inputs and the distance are the run's own: the stages take them from the settings alone.
TEST(SettingsOf, InputsAndDistance) {
  const Settings run = SettingsOf(LineOf({"-f", "bed", "hits.txt", " 1e1 "}), 1, std::nullopt);
  EXPECT_EQ(run.inputs, std::vector<std::string>{"hits.txt"});
  EXPECT_EQ(run.hit_file(), "hits.txt");
  EXPECT_FALSE(run.gather);
  EXPECT_EQ(run.distance.value, 10);
  EXPECT_EQ(run.distance.text, " 1e1 ");
  EXPECT_EQ(run.joining.reach(), 10u);
  const Settings gather = SettingsOf(LineOf({"--gather", "s2", "-", "s1"}), 1, std::nullopt);
  EXPECT_EQ(gather.inputs, (std::vector<std::string>{"s2", "-", "s1"}));
  EXPECT_TRUE(gather.gather);
}

// Within a limit the shares keep to their reasons: a chunk leaves half the budget, with twice the
// report room within it; the merge's blocks, and those that read a cluster again, fit together;
// a gather's reading and holding fit together; so do the merge, the report room and a summary;
// the decode of alignments leaves most of the half that a chunk's hits are held in.
TEST(PlanMemory, SharesFitTheBudget) {
  for (const std::size_t budget : {limits::kLeastMemory, std::size_t{64 * kMiB},
                                   std::size_t{3 * kMiB + 7}, std::size_t{SIZE_MAX}}) {
    SCOPED_TRACE(budget);
    const MemoryPlan plan = PlanMemory(true, budget);
    EXPECT_EQ(plan.budget, budget);
    EXPECT_LE(plan.chunk_bytes, budget / 2);
    EXPECT_LE(2 * plan.held_lines_bytes, budget - plan.chunk_bytes);
    EXPECT_LE(plan.merge_bytes, budget / 2 - plan.merge_bytes);
    EXPECT_LE(plan.record_bytes, budget / 2);
    // The decode of alignments takes an eighth of what a chunk leaves for its hits.
    EXPECT_LE(plan.decode_bytes, (budget - plan.chunk_bytes) / 8);
    EXPECT_LE(plan.gather_read_bytes, budget - plan.gather_held_bytes);
    // The sweep's merge, its held lines twice over and a cluster's summary fit together.
    EXPECT_LE(plan.summary_bytes, budget - 2 * plan.merge_bytes - 2 * plan.held_lines_bytes);
  }
  EXPECT_EQ(PlanMemory(false, 64 * kMiB).summary_bytes, SIZE_MAX);
}

}  // namespace
}  // namespace hitsweep
