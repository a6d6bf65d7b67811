// Spill files, sorted runs and their merge, and the sweep of the merged stream, each against what
// the run without a limit does with the same hits.
#include "scale/spill.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/settings.h"
#include "base/thresholds.h"
#include "cluster/sort.h"
#include "cluster/sweep.h"
#include "output/output.h"
#include "read/hit_reader.h"
#include "run_fixtures.h"
#include "scale/chunk_runs.h"
#include "scale/runs.h"
#include "scale/stream_sweep.h"

namespace hitsweep {
namespace {

std::string TempDir() { return std::filesystem::temp_directory_path().string(); }

// Random hits over a few sequences and orientations, with starts that repeat often, reversed
// hits, and records whose fields are apart by any whitespace.
std::string RandomHits(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const char* const sequences[] = {"chr1", "chr10", "chr2", "c", "a-very-long-sequence-name"};
  const char* const gaps[] = {" ", "\t", "  ", " \t "};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const auto gap = [&] { return gaps[random() % 4]; };
    std::uint64_t start = random() % 400;
    std::uint64_t end = start + random() % 30;
    if (random() % 20 == 0) std::swap(start, end);
    std::ostringstream record;
    record << "h" << i << std::string(random() % 3, 'x') << gap() << sequences[random() % 5]
           << gap() << (random() % 3 == 0 ? "-" : "+") << gap() << start << gap() << end << gap()
           << random() % 100 << "e-1" << (random() % 7 == 0 ? "\r\n" : "\n");
    text += record.str();
  }
  return text;
}

HitTable SortedTable(const std::string& text) {
  HitTable table;
  Error error;
  EXPECT_TRUE(ParseHits(InputText::Copy(text), table, error, 1));
  EXPECT_TRUE(SortGroups(table, 1));
  return table;
}

// Reading apart on many threads holds room for each thread's hits beside the table: a chunk that
// one thread reads within the budget must not be cut smaller for more threads, which would only
// write more runs (and, for a budget that many threads never fit in, thousands of tiny ones).
TEST(ChunkRuns, MoreThreadsCutTheInputIntoNoMoreRuns) {
  const std::size_t budget = limits::kSmall ? std::size_t{4} << 20 : limits::kLeastMemory;
  // Several chunks' worth of text, so that the input is spilled.
  const std::size_t hits = limits::kSmall ? 400 : 400000;
  char dir_template[] = "/tmp/hitsweep-chunk-runs-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string path = dir + "/hits.txt";
  std::ofstream(path) << RandomHits(hits, 7);

  struct Read {
    std::size_t runs;
    std::uint64_t hits;
  };
  const auto read_on = [&](int threads) {
    Settings settings{ThreadCount(threads), PlanMemory(true, budget), dir,
                      Joining(0, Bounds::kClosed)};
    settings.inputs = {path};
    const std::size_t before = MemoryBudget();
    SetMemoryBudget(MemoryBudget() - MemoryBudgetLeft() + budget);
    ChunkRuns read;
    Error error;
    const bool done = ReadChunkRuns(settings, read, error);
    SetMemoryBudget(before);
    EXPECT_TRUE(done) << threads << " threads: " << error.what;
    return Read{read.runs.size(), read.hits};
  };
  const Read one = read_on(1);
  EXPECT_GT(one.runs, 1u);
  EXPECT_EQ(one.hits, hits);
  for (const int threads : {2, 4, 8}) {
    const Read many = read_on(threads);
    EXPECT_EQ(many.runs, one.runs) << threads << " threads";
    EXPECT_EQ(many.hits, one.hits) << threads << " threads";
  }
  std::filesystem::remove_all(dir);
}

// The payloads of every block of `spill`, read from its start, one after another.
std::string PayloadsOf(const SpillFile& spill) {
  std::string all;
  PageBlock block;
  Error error;
  for (std::uint64_t at = 0; at < spill.size();) {
    std::string_view payload;
    if (!spill.ReadBlock(at, block, payload, at, error)) {
      ADD_FAILURE() << error.what;
      return all;
    }
    all += payload;
  }
  return all;
}

TEST(SpillFile, BlocksComeBackAsWritten) {
  SpillFile spill;
  Error error;
  ASSERT_TRUE(spill.Create(TempDir(), error)) << error.what;
  // Pieces of every size around the block size, each filled with its own byte.
  std::vector<std::string> pieces;
  for (std::size_t size : {1u, 7u, 48u, 100u, 4096u, 300000u, 5u}) {
    pieces.emplace_back(size, static_cast<char>('a' + pieces.size()));
  }
  for (const std::string& piece : pieces) {
    char* p = spill.Room(piece.size(), error);
    ASSERT_NE(p, nullptr);
    std::copy(piece.begin(), piece.end(), p);
    spill.Advance(p + piece.size());
  }
  ASSERT_TRUE(spill.Flush(error));
  std::string wanted;
  for (const std::string& piece : pieces) wanted += piece;
  EXPECT_EQ(PayloadsOf(spill), wanted);
}

TEST(SpillBlocks, AppendedBlocksComeBackAsWritten) {
  // Pieces made apart and appended after one written to the file itself, the made ones sealed
  // (their checks made where they were made) after none, some or all of them: a piece after a
  // seal begins a block of its own and still comes back.
  const std::vector<std::size_t> sizes = {1, 7, 48, 100, 4096, 300000, 5};
  for (const std::size_t seal_after :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, sizes.size()}) {
    SCOPED_TRACE(seal_after);
    SpillFile spill;
    Error error;
    ASSERT_TRUE(spill.Create(TempDir(), error)) << error.what;
    char* p = spill.Room(3, error);
    ASSERT_NE(p, nullptr);
    std::fill(p, p + 3, '-');
    spill.Advance(p + 3);
    std::string wanted = "---";
    SpillBlocks blocks;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string piece(sizes[i], static_cast<char>('a' + i));
      p = blocks.Room(piece.size(), error);
      ASSERT_NE(p, nullptr);
      std::copy(piece.begin(), piece.end(), p);
      blocks.Advance(p + piece.size());
      wanted += piece;
      if (i + 1 == seal_after) blocks.Seal();
    }
    ASSERT_TRUE(spill.Append(blocks, error)) << error.what;
    EXPECT_TRUE(blocks.empty());
    ASSERT_TRUE(spill.Flush(error));
    EXPECT_EQ(PayloadsOf(spill), wanted);
  }
}

// Blocks placed on several lanes, written in any order, with blocks of the file's own between
// them: read back as one file, and a lane's byte changed, or a length that reaches past its part,
// refused.
TEST(SpillFile, LanesReadBackAsOneFile) {
  SpillFile spill;
  Error error;
  ASSERT_TRUE(spill.Create(TempDir(), error)) << error.what;
  spill.AddLanes(3);
  ASSERT_EQ(spill.lanes(), 3u);
  std::string wanted;
  const auto own_block = [&](std::size_t size, char fill) {
    char* p = spill.Room(size, error);
    ASSERT_NE(p, nullptr);
    std::fill(p, p + size, fill);
    spill.Advance(p + size);
    wanted.append(size, fill);
  };
  // Made apart: lanes 2, 1, 1 and 0, a file block before the second and after the last; the
  // placed ones written last first.
  const std::size_t lanes[] = {2, 1, 1, 0};
  std::vector<SpillBlocks> made(std::size(lanes));
  std::vector<SpillFile::Placement> placed(std::size(lanes));
  for (std::size_t i = 0; i < std::size(lanes); ++i) {
    if (i == 1) own_block(70, '-');
    for (const std::size_t size : {30u, 100u, 5u}) {
      char* p = made[i].Room(size, error);
      ASSERT_NE(p, nullptr);
      std::fill(p, p + size, static_cast<char>('a' + i));
      made[i].Advance(p + size);
      wanted.append(size, static_cast<char>('a' + i));
    }
    ASSERT_TRUE(spill.Place(made[i], lanes[i], placed[i], error)) << error.what;
  }
  own_block(20, '+');
  ASSERT_TRUE(spill.Flush(error));
  for (std::size_t i = std::size(lanes); i-- > 0;) {
    ASSERT_TRUE(spill.WritePlaced(made[i], placed[i], error)) << error.what;
    EXPECT_TRUE(made[i].empty());
  }
  EXPECT_EQ(PayloadsOf(spill), wanted);
  // The first block placed begins the file and lane 2: a byte of its payload changed, then its
  // length made to reach past its part.
  const char byte = 'y';
  ASSERT_EQ(::pwrite(spill.descriptor(2), &byte, 1, SpillFile::kHeader + 1), 1);
  PageBlock block;
  std::string_view payload;
  std::uint64_t next = 0;
  EXPECT_FALSE(spill.ReadBlock(0, block, payload, next, error));
  EXPECT_EQ(error.what, "a spill file changed under the run");
  const std::uint32_t longer = 200;
  ASSERT_EQ(::pwrite(spill.descriptor(2), &longer, 4, 0), 4);
  error = {};
  EXPECT_FALSE(spill.ReadBlock(0, block, payload, next, error));
  EXPECT_EQ(error.what, "a spill file changed under the run");
}

// With few descriptors left, a spill file has the lanes that could be opened, and a run written
// on several threads reads back as on fewer.
TEST(SpillFile, FewDescriptorsFewerLanes) {
  const HitTable table = SortedTable(RandomHits(5 * limits::kRunPieceHits, 11));
  const auto read_back = [&](SpillFile& spill, const SortedRun& run) {
    std::vector<std::string> hits;
    Error error;
    RunReader reader(spill, run);
    while (reader.Next(error)) {
      hits.push_back(std::to_string(reader.hit().start) + " " + std::to_string(reader.hit().order));
    }
    EXPECT_TRUE(error.what.empty()) << error.what;
    return hits;
  };
  Error error;
  SpillFile one;
  ASSERT_TRUE(one.Create(TempDir(), error));
  SortedRun one_run;
  // On two threads, so that the threads' runtime has started before descriptors run short.
  ASSERT_TRUE(WriteRun(table, 0, one, one_run, error, 2)) << error.what;
  // Room for the first file and two more, where no descriptor above the lowest free one is open.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  few.rlim_cur = static_cast<rlim_t>(probe + 3);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  SpillFile spill;
  const bool created = spill.Create(TempDir(), error);
  SortedRun run;
  const bool written = created && WriteRun(table, 0, spill, run, error, 8);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(written) << error.what;
  // Five threads would have had five lanes.
  EXPECT_LT(spill.lanes(), 5u);
  EXPECT_EQ(read_back(spill, run), read_back(one, one_run));
}

TEST(SpillFile, AChangedBlockIsRefused) {
  // A byte of the payload, of the header's length, and of the header's place.
  for (const std::uint64_t damaged : {SpillFile::kHeader + 3, std::uint64_t{0}, std::uint64_t{9}}) {
    SCOPED_TRACE(damaged);
    SpillFile spill;
    Error error;
    ASSERT_TRUE(spill.Create(TempDir(), error));
    char* p = spill.Room(10, error);
    std::fill(p, p + 10, 'x');
    spill.Advance(p + 10);
    ASSERT_TRUE(spill.Flush(error));
    const char byte = 'y';
    ASSERT_EQ(::pwrite(spill.descriptor(), &byte, 1, static_cast<off_t>(damaged)), 1);
    PageBlock block;
    std::string_view payload;
    std::uint64_t next = 0;
    EXPECT_FALSE(spill.ReadBlock(0, block, payload, next, error));
    EXPECT_EQ(error.file, TempDir());
    EXPECT_EQ(error.what, "a spill file changed under the run");
  }
}

TEST(SpillFile, ADirectoryThatWillNotDo) {
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("hitsweep-spill-test-" + std::to_string(::getpid()));
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  const struct {
    std::string dir;
    std::string what;
  } cases[] = {
      {"/nonexistent/dir", "cannot create a spill file: No such file or directory"},
      {file.string(), "cannot create a spill file: Not a directory"},
  };
  for (const auto& c : cases) {
    SpillFile spill;
    Error error;
    EXPECT_FALSE(spill.Create(c.dir, error));
    EXPECT_EQ(error.file, c.dir);
    EXPECT_EQ(error.what, c.what);
  }
  std::filesystem::remove(file);
}

// The merged stream is the sweep's order of the whole input, however it was cut into runs and
// however many runs are merged at a time.
// Hits of groups of one to five hits each, many of them to a piece of a run.
std::string SmallGroups(std::size_t count) {
  std::ostringstream text;
  for (std::size_t i = 0; i < count; ++i) {
    text << "h" << i << " s" << i / (1 + i % 5) << (i % 2 == 0 ? " + " : " - ") << i % 7 << " "
         << i % 7 + 3 << " 1\n";
  }
  return text.str();
}

// Memory that runs out while a spill file is written names the input whose runs it holds, the
// message a run gives for memory wherever it runs out; the runs merged into a new file keep it.
TEST(SpillFile, MemoryThatRunsOutNamesItsInput) {
  auto spill = std::make_unique<SpillFile>();
  Error error;
  ASSERT_TRUE(spill->Create(TempDir(), error, "in.txt"));
  std::vector<SortedRun> runs = WriteRuns(SmallGroups(600), 100, *spill);
  ASSERT_TRUE(MergeDown(spill, runs, 2, TempDir(), error)) << error.what;
  SpillFile unnamed;
  ASSERT_TRUE(unnamed.Create(TempDir(), error));
  const struct {
    SpillFile* file;
    std::string named;
  } cases[] = {{spill.get(), "in.txt"}, {&unnamed, TempDir()}};
  for (const auto& c : cases) {
    const std::size_t before = MemoryBudget();
    SetMemoryBudget(MemoryBudget() - MemoryBudgetLeft());
    Error failed;
    char* const room = c.file->Room(2 * limits::kSpillBlock, failed);
    SetMemoryBudget(before);
    EXPECT_EQ(room, nullptr);
    EXPECT_EQ(failed.kind, ErrorKind::kOutOfMemory);
    EXPECT_EQ(failed.file, c.named);
  }
}

// A run's numbers are written in as many bytes as they need: every width, from none for 0 to
// eight, comes back, in records of short and of long texts and in blocks of any size.
TEST(RunReader, NumbersOfEveryWidthComeBack) {
  const std::uint64_t numbers[] = {
      0,          1,          255,        256,        65535,          1 << 16,   1ull << 24,
      1ull << 32, 1ull << 40, 1ull << 48, 1ull << 56, UINT64_MAX - 1, UINT64_MAX};
  const std::string long_name(300, 'n');
  // Short texts are copied with the readable bytes after them that the input's padding gives.
  const std::string texts = "hse1" + std::string(32, '\n');
  const std::string_view short_texts(texts);
  SpillFile spill;
  Error error;
  ASSERT_TRUE(spill.Create(TempDir(), error));
  SortedRun run{spill.size(), 0};
  std::vector<std::string> wanted;
  std::size_t i = 0;
  for (const std::uint64_t start : numbers) {
    for (const std::uint64_t end : {numbers[i % std::size(numbers)], start}) {
      const std::uint64_t order = numbers[(i * 7 + 3) % std::size(numbers)];
      StreamHit hit;
      hit.sequence = "chr1";
      hit.orientation = "+";
      hit.start = start;
      hit.end = end;
      hit.order = order;
      hit.record.name = i % 3 == 0 ? std::string_view(long_name) : short_texts.substr(0, 1);
      hit.record.start = short_texts.substr(1, 1);
      hit.record.end = short_texts.substr(2, 1);
      hit.record.value = short_texts.substr(3, 1);
      ASSERT_TRUE(AppendHit(hit, i == 0, spill, error)) << error.what;
      wanted.push_back(std::to_string(start) + " " + std::to_string(end) + " " +
                       std::to_string(order) + " " + std::to_string(hit.record.name.size()));
      ++i;
    }
  }
  ASSERT_TRUE(spill.Flush(error));
  run.end = spill.size();
  RunReader reader(spill, run);
  std::vector<std::string> read;
  while (reader.Next(error)) {
    const StreamHit& hit = reader.hit();
    read.push_back(std::to_string(hit.start) + " " + std::to_string(hit.end) + " " +
                   std::to_string(hit.order) + " " + std::to_string(hit.record.name.size()));
  }
  EXPECT_TRUE(error.what.empty()) << error.what;
  EXPECT_EQ(read, wanted);
}

// A run written on several threads, its pieces made apart, reads back hit for hit, record for
// record and group for group as the run one thread writes, whatever memory is left for the
// pieces' blocks (none at all failing alike on every thread count).
TEST(WriteRun, OnSeveralThreadsReadsBackAsOnOne) {
  // Groups of more hits than a piece, so that pieces begin inside groups, and groups of a few
  // hits, many to a piece.
  const std::size_t hits = 20 * limits::kRunPieceHits + 7;
  for (const std::string& text : {RandomHits(hits, 3), SmallGroups(hits)}) {
    const HitTable table = SortedTable(text);
    struct Written {
      bool done;
      std::vector<std::string> hits;
    };
    const auto write_on = [&](int threads, std::size_t left) {
      auto spill = std::make_unique<SpillFile>();
      Error error;
      EXPECT_TRUE(spill->Create(TempDir(), error));
      const std::size_t before = MemoryBudget();
      if (left != SIZE_MAX) SetMemoryBudget(MemoryBudget() - MemoryBudgetLeft() + left);
      SortedRun run;
      const bool done = WriteRun(table, 100, *spill, run, error, threads);
      SetMemoryBudget(before);
      Written written{done, {}};
      if (!done) return written;
      RunReader reader(*spill, run);
      while (reader.Next(error)) {
        const StreamHit& hit = reader.hit();
        written.hits.push_back(std::to_string(reader.groups()) + " " + std::string(hit.sequence) +
                               " " + std::string(hit.orientation) + " " +
                               std::to_string(hit.start) + " " + std::to_string(hit.end) + " " +
                               std::to_string(hit.order) + " " + std::string(hit.record.name) +
                               " " + std::string(hit.record.start) + " " +
                               std::string(hit.record.end) + " " + std::string(hit.record.value) +
                               " " + std::string(hit.record.orientation));
      }
      EXPECT_TRUE(error.what.empty()) << error.what;
      return written;
    };
    for (const std::size_t left :
         {SIZE_MAX, std::size_t{4} << 20, std::size_t{1} << 20, std::size_t{0}}) {
      const Written one = write_on(1, left);
      if (left == SIZE_MAX) {
        ASSERT_TRUE(one.done);
        ASSERT_EQ(one.hits.size(), hits);
      }
      for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << left << " bytes left");
        const Written many = write_on(threads, left);
        EXPECT_EQ(many.done, one.done);
        EXPECT_EQ(many.hits, one.hits);
      }
    }
  }
}

TEST(RunMerger, GivesTheHitsInTheOrderOfTheSweep) {
  const std::string text = RandomHits(3000, 5);
  const HitTable whole = SortedTable(text);
  std::vector<std::string> wanted;
  for (std::size_t g = 0; g < whole.group_count(); ++g) {
    const Group group = whole.GroupAt(g);
    for (const Hit& hit : whole.HitsOf(group)) {
      wanted.push_back(std::string(group.sequence) + " " + std::string(group.orientation) + " " +
                       std::to_string(hit.start) + " " + std::to_string(hit.record.name_at));
    }
  }
  for (const std::size_t records : {1u, 7u, 250u, 3000u}) {
    for (const std::size_t fan_in : {2u, 3u, 1000u}) {
      SCOPED_TRACE(testing::Message() << records << " records a run, " << fan_in << " at once");
      auto spill = std::make_unique<SpillFile>();
      Error error;
      ASSERT_TRUE(spill->Create(TempDir(), error));
      std::vector<SortedRun> runs = WriteRuns(text, records, *spill);
      ASSERT_TRUE(MergeDown(spill, runs, fan_in, TempDir(), error)) << error.what;
      ASSERT_LE(runs.size(), fan_in);
      RunMerger merger(*spill, runs);
      std::vector<std::string> merged;
      while (merger.Next(error)) {
        const StreamHit& hit = merger.hit();
        merged.push_back(std::string(hit.sequence) + " " + std::string(hit.orientation) + " " +
                         std::to_string(hit.start) + " " + std::to_string(hit.order));
      }
      EXPECT_TRUE(error.what.empty()) << error.what;
      ASSERT_EQ(merged, wanted);
    }
  }
}

// The sweep of the merged stream writes what the sweep of the whole table writes, with the
// members of open clusters held in memory or, past any room, read again from the runs.
TEST(StreamSweeper, WritesWhatTheSweepOfATableWrites) {
  const std::string text = RandomHits(2000, 9);
  const HitTable whole = SortedTable(text);
  auto spill = std::make_unique<SpillFile>();
  Error error;
  ASSERT_TRUE(spill->Create(TempDir(), error));
  const std::vector<SortedRun> runs = WriteRuns(text, 300, *spill);
  for (const double distance : {0.0, 5.0, 1e9}) {
    for (const OutputFormat format : {OutputFormat::kReport, OutputFormat::kTsv,
                                      OutputFormat::kClusters, OutputFormat::kShard}) {
      Output wanted(-1, -1);
      const auto clusters =
          ClusterGroups(whole, Joining(distance, Bounds::kClosed), wanted, format, 1);
      ASSERT_TRUE(clusters);
      wanted.Flush();
      for (const std::size_t member_room : {std::size_t{1}, std::size_t{200}, SIZE_MAX}) {
        SCOPED_TRACE(testing::Message() << "distance " << distance << ", format "
                                        << static_cast<int>(format) << ", room " << member_room);
        Output out(-1, -1);
        StreamSweeper sweeper(Joining(distance, Bounds::kClosed), format, out, member_room);
        RunMerger merger(*spill, runs);
        while (merger.Next(error)) ASSERT_TRUE(sweeper.Take(merger, error)) << error.what;
        ASSERT_TRUE(error.what.empty()) << error.what;
        ASSERT_TRUE(sweeper.Finish(error)) << error.what;
        out.Flush();
        EXPECT_EQ(sweeper.clusters(), *clusters);
        EXPECT_EQ(sweeper.hits(), whole.hits.size());
        EXPECT_EQ(out.kept_report(), wanted.kept_report());
        EXPECT_EQ(out.kept_diagnostics(), wanted.kept_diagnostics());
      }
    }
  }
}

}  // namespace
}  // namespace hitsweep
