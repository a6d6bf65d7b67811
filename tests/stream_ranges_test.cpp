// The merged runs cut into ranges at starts of sequences and into units at starts of clusters,
// swept on several threads, against the sweep of the whole stream on one thread.
#include "scale/stream_ranges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/sort.h"
#include "output/output.h"
#include "read/hit_reader.h"
#include "run_fixtures.h"
#include "scale/run_ranges.h"
#include "scale/runs.h"
#include "scale/spill.h"
#include "scale/stream_sweep.h"

namespace hitsweep {
namespace {

// Hits on `sequences` sequences of both orientations, with starts that repeat and hits that
// reach far, so that clusters of one hit and clusters of hundreds both occur.
std::string Hits(std::size_t count, std::size_t sequences, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::ostringstream text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t start = random() % 2000;
    const std::uint64_t end = start + (random() % 50 == 0 ? 400 : random() % 20);
    text << "h" << i << " seq" << random() % sequences << (random() % 3 == 0 ? " - " : " + ")
         << start << " " << end << " " << random() % 100 << "\n";
  }
  return text.str();
}

struct Swept {
  std::string report;
  std::string diagnostics;
  ClusterCounts counts;
};

Swept OnOneThread(const SpillFile& spill, const std::vector<SortedRun>& runs, double distance,
                  OutputFormat format) {
  Output out(-1, -1);
  StreamSweeper sweeper(Joining(distance, Bounds::kClosed), format, out, SIZE_MAX);
  RunMerger merger(spill, runs);
  Error error;
  while (merger.Next(error)) EXPECT_TRUE(sweeper.Take(merger, error)) << error.what;
  EXPECT_TRUE(error.what.empty()) << error.what;
  EXPECT_TRUE(sweeper.Finish(error)) << error.what;
  out.Flush();
  EXPECT_EQ(sweeper.counts().clusters, sweeper.clusters());
  EXPECT_EQ(sweeper.counts().hits, sweeper.hits());
  return {out.kept_report(), out.kept_diagnostics(), sweeper.counts()};
}

// Every cut of the stream, however many ranges, units and threads, and however little room the
// lines have (clusters then read again from the runs, units written as they are made), writes
// what one thread writes: the same bytes, progress lines in the same places, the same numbers and
// counts (a group cut between units counted once).
TEST(SweepRangesOnThreads, WritesWhatOneThreadWrites) {
  struct Input {
    std::size_t hits;
    std::size_t sequences;
    std::size_t run_records;
  };
  // clang-format off
  const Input inputs[] = {
      {3000, 5, 300},    // a few sequences, in ten runs
      {2000, 300, 170},  // many sequences of a few hits each
      {1500, 1, 40},     // one sequence, in many runs
  };
  // clang-format on
  for (const Input& input : inputs) {
    const std::string text = Hits(input.hits, input.sequences, input.hits + input.sequences);
    auto spill = std::make_unique<SpillFile>();
    Error error;
    ASSERT_TRUE(spill->Create(std::filesystem::temp_directory_path().string(), error));
    const std::vector<SortedRun> runs = WriteRuns(text, input.run_records, *spill);
    for (const double distance : {0.0, 30.0, 1e9}) {
      for (const OutputFormat format : {OutputFormat::kReport, OutputFormat::kTsv,
                                        OutputFormat::kClusters, OutputFormat::kBed}) {
        const Swept one = OnOneThread(*spill, runs, distance, format);
        for (const int threads : {2, 3, 8}) {
          std::vector<RunRange> ranges;
          ASSERT_TRUE(CutRunsIntoRanges(*spill, runs, static_cast<std::size_t>(threads) * 4,
                                        threads, ranges, error))
              << error.what;
          ASSERT_FALSE(ranges.empty());
          for (const std::uint64_t unit_hits : {std::uint64_t{1}, std::uint64_t{97}, UINT64_MAX}) {
            for (const std::size_t room :
                 {std::size_t{1}, std::size_t{500}, std::size_t{16} << 20}) {
              SCOPED_TRACE(testing::Message()
                           << input.hits << " hits on " << input.sequences << " sequences, "
                           << ranges.size() << " ranges, distance " << distance << ", format "
                           << static_cast<int>(format) << ", " << threads << " threads, units of "
                           << unit_hits << ", room " << room);
              Output out(-1, -1);
              const RangeSweep sweep{
                  Joining(distance, Bounds::kClosed), format, room, room, unit_hits, {}, false};
              Swept many;
              std::optional<TallyFault> fault;
              ASSERT_TRUE(SweepRangesOnThreads(*spill, ranges, sweep, threads, out, many.counts,
                                               fault, error))
                  << error.what;
              out.Flush();
              EXPECT_EQ(out.kept_report(), one.report);
              EXPECT_EQ(out.kept_diagnostics(), one.diagnostics);
              EXPECT_EQ(many.counts, one.counts);
            }
          }
        }
      }
    }
  }
}

// The ranges begin where sequences begin, in every run, and together hold every hit once.
TEST(CutRunsIntoRanges, CutsAtStartsOfSequences) {
  const std::string text = Hits(2000, 40, 3);
  auto spill = std::make_unique<SpillFile>();
  Error error;
  ASSERT_TRUE(spill->Create(std::filesystem::temp_directory_path().string(), error));
  const std::vector<SortedRun> runs = WriteRuns(text, 700, *spill);
  for (const std::size_t most :
       {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{100}}) {
    SCOPED_TRACE(testing::Message() << "at most " << most << " ranges");
    std::vector<RunRange> ranges;
    ASSERT_TRUE(CutRunsIntoRanges(*spill, runs, most, 3, ranges, error)) << error.what;
    ASSERT_GE(ranges.size(), 1u);
    EXPECT_LE(ranges.size(), most);
    if (most >= 7) {
      EXPECT_GE(ranges.size(), most == 7 ? 4u : 20u);
    }
    std::vector<std::string> sequences;
    std::size_t hits = 0;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      EXPECT_EQ(ranges[r].bounded, r + 1 < ranges.size());
      RunMerger merger(*spill, ranges[r]);
      bool first = true;
      while (merger.Next(error)) {
        const std::string sequence(merger.hit().sequence);
        if (sequences.empty() || sequences.back() != sequence) {
          // A sequence is in one range only, and a range after the first begins with its own.
          EXPECT_TRUE(sequences.empty() || sequences.back() < sequence) << sequence;
          sequences.push_back(sequence);
        } else {
          EXPECT_FALSE(first) << "range " << r << " begins inside " << sequence;
        }
        if (ranges[r].bounded) {
          EXPECT_LT(sequence, ranges[r].end);
        }
        first = false;
        ++hits;
      }
      ASSERT_TRUE(error.what.empty()) << error.what;
    }
    EXPECT_EQ(hits, 2000u);
  }
}

}  // namespace
}  // namespace hitsweep
