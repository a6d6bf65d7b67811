// The joining test, the sort and the sweep, down to the report they write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/thresholds.h"
#include "cluster/join.h"
#include "cluster/sort.h"
#include "cluster/sweep.h"
#include "output/cluster_writer.h"
#include "output/output.h"
#include "output/output_formats.h"
#include "read/hit_reader.h"

namespace hitsweep {
namespace {

using namespace std::string_view_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^53, past which a double no longer holds every whole number, and 2^64 - 1, the last coordinate.
constexpr std::uint64_t k53 = std::uint64_t{1} << 53;
constexpr std::uint64_t kLast = UINT64_MAX;

TEST(Overlap, TableAndTheSweepsStep) {
  struct Case {
    std::uint64_t cluster_start, cluster_end, start, end;
    double distance;
    bool joins;
    Bounds bounds = Bounds::kClosed;
  };
  // clang-format off
  const Case cases[] = {
      {100, 200, 150, 300, 0, true},     // overlap
      {100, 200, 200, 300, 0, true},     // a shared end point overlaps
      {100, 200, 50, 100, 0, true},      // ... on either side
      {100, 200, 201, 300, 0, false},    // adjacent is a gap of one
      {100, 200, 201, 300, 1, true},     // a gap equal to the distance joins
      {100, 200, 210, 300, 10, true},
      {100, 200, 211, 300, 10, false},
      {100, 200, 211, 300, 10.999, false},
      {100, 200, 211, 300, 11, true},
      {100, 200, 120, 130, -5, true},    // overlap joins whatever the distance
      {100, 200, 201, 300, -1, false},   // a negative distance joins only overlaps
      {100, 200, 201, 300, kNaN, false},
      {100, 200, 120, 130, kNaN, true},
      {100, 200, 1000000, 2000000, kInf, true},
      {100, 200, 300, 250, 0, false},    // reversed hit beyond the cluster
      {100, 200, 180, 120, 0, true},     // reversed hit inside the cluster
      {100, 200, 95, 90, 5, true},       // reversed hit before it: |a - start| = 5
      {100, 200, 89, 80, 10, false},
      {0, 0, 0, 0, 0, true},
      {9223372036854775808u, 9223372036854775809u, 9223372036854775809u, 18446744073709551615u,
       0, true},
      {0, 10, 18446744073709551615u, 18446744073709551615u, 1e30, true},
      // Past 2^53 the distance is exact, where doubles would round both ends to one number.
      {k53, k53 + 2, k53 + 5, k53 + 7, 2, false},
      {k53, k53 + 2, k53 + 5, k53 + 7, 2.5, false},
      {k53, k53 + 2, k53 + 5, k53 + 7, 3, true},
      {k53 + 1, k53 + 1, k53 + 2, k53 + 3, 0, false},
      {k53 + 1, k53 + 1, k53 + 2, k53 + 3, 1, true},
      {0, 0, k53 + 1, k53 + 1, 0x1p53, false},     // one past a distance of 2^53
      {0, 0, k53, k53, 0x1p53, true},
      {k53 + 3, k53 + 3, 3, 3, 0x1p53, true},      // a hit before the cluster, 2^53 from it
      {k53 + 3, k53 + 3, 2, 2, 0x1p53, false},
      // Up to 2^64 - 1: the last coordinates, the largest distances below 2^64 and beyond.
      {kLast - 10, kLast - 5, kLast - 3, kLast, 1, false},
      {kLast - 10, kLast - 5, kLast - 3, kLast, 2, true},
      {0, 0, kLast - 2046, kLast - 2046, 0x1.fffffffffffffp63, false},  // 2^64 - 2048
      {0, 0, kLast - 2047, kLast - 2047, 0x1.fffffffffffffp63, true},
      {0, 0, kLast, kLast, 0x1.fffffffffffffp63, false},
      {0, 0, kLast, kLast, 0x1p64, true},
      {0, 0, kLast, kLast, kInf, true},
      {kLast, kLast, 0, 0, kInf, true},
      {0, 0, kLast, kLast, -kInf, false},
      {kLast, kLast, kLast, kLast, -1, true},     // overlap at the last coordinate
      {kLast - 1, kLast - 1, kLast, kLast, -1, false},
      {kLast - 1, kLast - 1, kLast, kLast, 0, false},
      {kLast - 1, kLast - 1, kLast, kLast, 1, true},
      // Fractions are rounded down; -0 is a distance of 0; a reversed hit's ends may coincide.
      {100, 200, 202, 300, 1.999, false},
      {100, 200, 202, 300, 2.001, true},
      {100, 200, 201, 300, -0.0, false},
      {100, 200, 99, 50, -0.0, false},
      {100, 200, 100, 50, 0, true},
      {100, 200, 100, 50, -1, false},
      // Only overlaps joining: on closed bounds a shared coordinate is an overlap; on half-open
      // ones (BED's) a shared base, so book-ended hits are apart (bedtools merge -d -1).
      {10, 20, 20, 30, -1, true},
      {10, 20, 20, 30, -1, false, Bounds::kHalfOpen},
      {10, 20, 20, 30, kNaN, false, Bounds::kHalfOpen},
      {10, 20, 19, 30, -1, true, Bounds::kHalfOpen},     // one base shared
      {10, 20, 5, 10, -1, false, Bounds::kHalfOpen},     // book-ended on the left
      {10, 20, 5, 11, -1, true, Bounds::kHalfOpen},
      {10, 20, 15, 15, -1, true, Bounds::kHalfOpen},     // an empty hit within
      {10, 20, 20, 20, -1, false, Bounds::kHalfOpen},    // ... at the end
      {10, 10, 10, 15, -1, false, Bounds::kHalfOpen},    // an empty cluster
      {kLast - 1, kLast, kLast - 1, kLast, -1, true, Bounds::kHalfOpen},
      {k53, k53 + 2, k53 + 2, k53 + 4, -1, false, Bounds::kHalfOpen},
      {k53, k53 + 2, k53 + 1, k53 + 4, -1, true, Bounds::kHalfOpen},
      // At any distance that is not negative the bounds change nothing: book-ended hits are 0
      // apart (bedtools merge -d 0).
      {10, 20, 20, 30, 0, true, Bounds::kHalfOpen},
      {10, 20, 21, 30, 0, false, Bounds::kHalfOpen},
      {10, 20, 21, 30, 1, true, Bounds::kHalfOpen},
      {10, 20, 20, 20, -0.0, true, Bounds::kHalfOpen},
      {100, 200, 100, 50, 0, true, Bounds::kHalfOpen},
      {0, 0, kLast, kLast, kInf, true, Bounds::kHalfOpen},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.cluster_start << ".." << c.cluster_end << " hit " << c.start << ".." << c.end
                 << " d=" << c.distance << (c.bounds == Bounds::kHalfOpen ? " half-open" : ""));
    const Joining joining(c.distance, c.bounds);
    EXPECT_EQ(Overlap(c.cluster_start, c.cluster_end, c.start, c.end, joining), c.joins);
    // The sweep's step: a hit that joins reaches the cluster to its end when that is further; one
    // that opens the next cluster, or is of another group, leaves it as it was.
    ClusterReach reach{c.cluster_start, c.cluster_end};
    EXPECT_EQ(reach.Takes(true, c.start, c.end, joining), c.joins);
    EXPECT_EQ(reach.start, c.cluster_start);
    EXPECT_EQ(reach.end, c.joins ? std::max(c.cluster_end, c.end) : c.cluster_end);
    ClusterReach other_group{c.cluster_start, c.cluster_end};
    EXPECT_FALSE(other_group.Takes(false, c.start, c.end, joining));
    EXPECT_EQ(other_group.end, c.cluster_end);
  }
}

TEST(SortGroup, StableByStartOnEverySize) {
  std::mt19937_64 random(1);
  for (const std::size_t size : {0, 1, 2, 17, 2047, 2048, 5000, 100000, 300000}) {
    // One start for all, a few starts, spread starts, any starts.
    for (const std::uint64_t range :
         {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{1} << 28, UINT64_MAX}) {
      SCOPED_TRACE(testing::Message() << size << " hits below " << range);
      std::vector<Hit> hits(size);
      for (std::size_t i = 0; i < size; ++i) {
        hits[i].start = range == UINT64_MAX ? random() : random() % range;
        hits[i].record.name_at = i;  // records the reading order
      }
      std::vector<Hit> expected = hits;
      std::stable_sort(expected.begin(), expected.end());
      // The group comes in no particular order, as the layout leaves it.
      std::shuffle(hits.begin(), hits.end(), random);
      // Room for the whole group, or for a part of it only (the group is split first).
      for (const std::size_t room : {size, size / 7}) {
        SCOPED_TRACE(testing::Message() << "room for " << room);
        std::vector<Hit> unsorted = hits;
        std::vector<Hit> scratch(room);
        const std::span<const Hit> sorted = SortGroup(unsorted, scratch);
        ASSERT_EQ(sorted.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
          ASSERT_EQ(sorted[i].start, expected[i].start) << i;
          ASSERT_EQ(sorted[i].record.name_at, expected[i].record.name_at) << i;
        }
      }
    }
  }
}

TEST(ReserveScratch, RoomForTheLargestGroupWhileItIsASmallShare) {
  using limits::kScratchHits;
  using limits::kScratchShare;
  struct Case {
    std::size_t largest, total, room;
  };
  // clang-format off
  const Case cases[] = {
      {0,                        0,                                 0},
      {5,                        5,                                 std::min<std::size_t>(5, kScratchHits)},
      {kScratchHits,             kScratchHits,                      kScratchHits},
      // One group of all the hits is split: the room stays bounded.
      {4 * kScratchHits,         4 * kScratchHits,                  kScratchHits},
      // Many groups, the largest a small share: room for all of it.
      {2 * kScratchHits,         2 * kScratchHits * kScratchShare,  2 * kScratchHits},
      {2 * kScratchHits + 1,     2 * kScratchHits * kScratchShare,  kScratchHits},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.largest << " of " << c.total);
    BigArray<Hit> scratch;
    ASSERT_TRUE(ReserveScratch(scratch, c.largest, c.total));
    EXPECT_EQ(scratch.size(), c.room);
  }
}

struct Swept {
  std::string report;
  std::string diagnostics;
};

Swept Cluster(const std::string& input, double distance) {
  HitTable table;
  Error error;
  EXPECT_TRUE(ParseHits(InputText::Copy(input), table, error, 1)) << error.what;
  EXPECT_TRUE(SortGroups(table, 1));
  Output out(-1, -1);
  ClusterGroups(table, Joining(distance, Bounds::kClosed), out, OutputFormat::kReport, 1);
  out.Flush();
  return {out.kept_report(), out.kept_diagnostics()};
}

TEST(ClusterGroups, Sweeps) {
  struct Case {
    const char* what;
    std::string input;
    double distance;
    std::string report;
  };
  const std::string far_name(40000, 'n');
  // A cluster of hundreds of hits, listed backwards, with records in and out of report form.
  std::string chain_input;
  std::string chain_report = "Cluster: slc1 s 0..304\n";
  for (int i = 299; i >= 0; --i) {
    for (const std::string& piece :
         {std::string("h"), std::to_string(i), std::string(" s + "), std::to_string(i),
          std::string(" "), std::to_string(i + 5), std::string(i % 3 == 0 ? " 1.50\n" : " 2\n")}) {
      chain_input += piece;
    }
  }
  for (int i = 0; i < 300; ++i) {
    const char* const fields = i % 3 == 0 ? "\ts\t+\t1.5\t" : "\ts\t+\t2\t";
    for (const std::string& piece :
         {std::string("h"), std::to_string(i), std::string(fields), std::to_string(i),
          std::string("\t"), std::to_string(i + 5), std::string("\n")}) {
      chain_report += piece;
    }
  }
  chain_report += "\n";
  // clang-format off
  const Case cases[] = {
      {"a single hit", "a s + 5 9 1\n", 0, "Cluster: slc1 s 5..9\na\ts\t+\t1\t5\t9\n\n"},
      // Ends that the hit cannot point at are found by splitting the record again.
      {"an end beyond the reach of the hit", far_name + "\ts\t+\t1\t5\t1\nb s + 6 9 1\n", 1,
       "Cluster: slc1 s 1..9\n" + far_name + "\ts\t+\t1\t1\t5\nb\ts\t+\t1\t6\t9\n\n"},
      {"an end of more than 16 digits", "a s + 1 000000000000000000005 1\nb s + 6 9 1\n", 1,
       "Cluster: slc1 s 1..9\na\ts\t+\t1\t1\t5\nb\ts\t+\t1\t6\t9\n\n"},
      {"an end of 17 digits", "a s + 1 10000000000000000 1\nb s + 6 9 1\n", 0,
       "Cluster: slc1 s 1..10000000000000000\na\ts\t+\t1\t1\t10000000000000000\n"
       "b\ts\t+\t1\t6\t9\n\n"},
      {"a shared coordinate joins at distance 0", "a s + 1 5 1\nb s + 5 9 2\n", 0,
       "Cluster: slc1 s 1..9\na\ts\t+\t1\t1\t5\nb\ts\t+\t2\t5\t9\n\n"},
      {"a gap of one does not", "a s + 1 5 1\nb s + 6 9 2\n", 0,
       "Cluster: slc1 s 1..5\na\ts\t+\t1\t1\t5\n\nCluster: slc2 s 6..9\nb\ts\t+\t2\t6\t9\n\n"},
      {"until the distance allows it", "a s + 1 5 1\nb s + 6 9 2\n", 1,
       "Cluster: slc1 s 1..9\na\ts\t+\t1\t1\t5\nb\ts\t+\t2\t6\t9\n\n"},
      {"a hit inside keeps the end", "a s + 1 100 1\nb s + 10 20 2\nc s + 105 110 3\n", 5,
       "Cluster: slc1 s 1..110\na\ts\t+\t1\t1\t100\nb\ts\t+\t2\t10\t20\nc\ts\t+\t3\t105\t110\n\n"},
      {"a cluster of 300 hits", chain_input, 0, chain_report},
      {"a chain reaches far", "a s + 0 10 1\nb s + 15 25 1\nc s + 30 40 1\n", 5,
       "Cluster: slc1 s 0..40\na\ts\t+\t1\t0\t10\nb\ts\t+\t1\t15\t25\nc\ts\t+\t1\t30\t40\n\n"},
      {"equal starts stay in reading order", "b s + 7 9 1\na s + 7 100 2\nc s + 1 2 3\n", -1,
       "Cluster: slc1 s 1..2\nc\ts\t+\t3\t1\t2\n\n"
       "Cluster: slc2 s 7..100\nb\ts\t+\t1\t7\t9\na\ts\t+\t2\t7\t100\n\n"},
      {"a negative distance joins overlaps only", "a s + 1 5 1\nb s + 4 9 1\nc s + 10 12 1\n",
       -3,
       "Cluster: slc1 s 1..9\na\ts\t+\t1\t1\t5\nb\ts\t+\t1\t4\t9\n\n"
       "Cluster: slc2 s 10..12\nc\ts\t+\t1\t10\t12\n\n"},
      {"an infinite distance joins everything", "a s + 1 5 1\nb s + 1000000 1000001 1\n", kInf,
       "Cluster: slc1 s 1..1000001\na\ts\t+\t1\t1\t5\nb\ts\t+\t1\t1000000\t1000001\n\n"},
      {"not a number joins overlaps only", "a s + 1 5 1\nb s + 6 9 1\n", kNaN,
       "Cluster: slc1 s 1..5\na\ts\t+\t1\t1\t5\n\nCluster: slc2 s 6..9\nb\ts\t+\t1\t6\t9\n\n"},
      {"pairs that would glue to one key stay separate", "p ab c 1 2 1\nq a bc 3 4 1\n", 10,
       "Cluster: slc1 a 3..4\nq\ta\tbc\t1\t3\t4\n\nCluster: slc2 ab 1..2\np\tab\tc\t1\t1\t2\n\n"},
      {"numbering runs on across groups", "a t + 1 2 1\nb s - 1 2 1\nc s + 1 2 1\n", 0,
       "Cluster: slc1 s 1..2\nc\ts\t+\t1\t1\t2\n\nCluster: slc2 s 1..2\nb\ts\t-\t1\t1\t2\n\n"
       "Cluster: slc3 t 1..2\na\tt\t+\t1\t1\t2\n\n"},
      {"coordinates above 2^63", "a s + 9223372036854775808 18446744073709551615 1\n", 0,
       "Cluster: slc1 s 9223372036854775808..18446744073709551615\n"
       "a\ts\t+\t1\t9223372036854775808\t18446744073709551615\n\n"},
      {"hits at 2^63 and above cluster like any other",
       "a s + 9223372036854775808 9223372036854775810 1\nb s + 9223372036854775812 "
       "9223372036854775813 1\n",
       2,
       "Cluster: slc1 s 9223372036854775808..9223372036854775813\n"
       "a\ts\t+\t1\t9223372036854775808\t9223372036854775810\n"
       "b\ts\t+\t1\t9223372036854775812\t9223372036854775813\n\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Cluster(c.input, c.distance).report, c.report);
  }
}

// Records written as the report writes them are copied into it byte for byte; any other layout of
// the same hits must give the same report.
TEST(ClusterGroups, ReportIsTheSameWhateverTheLayoutOfTheRecords) {
  std::mt19937_64 random(11);
  const char* values[] = {
      "0",       "-0",      "2",      "1.5",         "2.9e-151", "1317.1", "0.0001",
      "1e+06",   "-0.25",   "123456", "0.000123456", "1e-05",    "2.0",    "+7",
      "0.00001", "1234567", "1.50",   "3e5",         "0.000",    "-0.0",   "1.2345678901234567"};
  std::string tabs;
  std::string spaces;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "h";
    name.append(std::to_string(i)).append(random() % 40, 'n');
    const char* sequence = random() % 2 ? "chr1" : "a_much_longer_sequence_name_of_some_length";
    const char* orientation = random() % 3 ? "+" : "-";
    const std::uint64_t start_value = random() % 2 ? random() % 100000 : random();
    const std::string start = std::to_string(start_value);
    const std::string end = std::to_string(start_value + random() % 500);
    const char* zeros = random() % 10 == 0 ? "00" : "";
    const char* value = values[random() % std::size(values)];
    for (const std::string_view piece :
         {std::string_view(name), "\t"sv, std::string_view(sequence), "\t"sv,
          std::string_view(orientation), "\t"sv, std::string_view(zeros), std::string_view(start),
          "\t"sv, std::string_view(end), "\t"sv, std::string_view(value), "\n"sv}) {
      tabs.append(piece);
    }
    for (const std::string_view piece :
         {std::string_view(name), "  "sv, std::string_view(sequence), " \r\n"sv,
          std::string_view(orientation), " "sv, std::string_view(start), " "sv,
          std::string_view(zeros), std::string_view(end), " "sv, std::string_view(value), "\n"sv}) {
      spaces.append(piece);
    }
  }
  const Swept from_tabs = Cluster(tabs, 100);
  const Swept from_spaces = Cluster(spaces, 100);
  EXPECT_EQ(from_tabs.report, from_spaces.report);
  EXPECT_NE(from_tabs.report.find("\t2.9e-151\t"), std::string::npos);
  EXPECT_NE(from_tabs.report.find("\t1e-05\t"), std::string::npos);
  EXPECT_EQ(from_tabs.report.find("\t+7\t"), std::string::npos);
  EXPECT_EQ(from_tabs.report.find("\t1.50\t"), std::string::npos);
  EXPECT_EQ(from_tabs.report.find("\t0.000\t"), std::string::npos);
  EXPECT_NE(from_tabs.report.find("\t1.23457\t"), std::string::npos);
}

// The sweep is cut into pieces that may begin and end inside a group and inside a cluster; on
// several threads each is swept as if nothing were open before it and then mended. Groups of
// several pieces, with clusters that run over piece ends (chains, a distance that joins
// everything, reversed hits that join some clusters and not others), give the same outputs on
// every number of threads, and within any room for the blocks held at once (large clusters then
// written a member at a time, from records in report form and not). In genome order too, where
// the clusters found on threads and merged from their marks (no room) must be those that a room's
// sweep of each sequence's groups side by side finds, whether a sequence is cut into stretches
// or shares one with others.
TEST(ClusterGroups, SameOutputOnEveryNumberOfThreads) {
  std::mt19937_64 random(21);
  std::string input;
  const std::size_t hits = 3 * limits::kPieceHits + 17;
  for (std::size_t i = 0; i < hits; ++i) {
    // Two sequences of several pieces, and sequences of a few hits that share a piece.
    static constexpr const char* kFew[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6"};
    const std::string sequence = i % 7 == 0 ? "s2" : (i % 11 == 0 ? kFew[i % 13 % 7] : "s1");
    const char* orientation = i % 5 == 0 ? "-" : "+";
    std::uint64_t start = random() % (hits * 20);
    std::uint64_t end = start + random() % 60;
    if (random() % 50 == 0) std::swap(start, end);  // reversed
    const std::string gap = i % 3 == 0 ? "\t" : " ";
    for (const std::string& piece :
         {std::string("h"), std::to_string(i), gap, sequence, gap, std::string(orientation), gap,
          std::to_string(start), gap, std::to_string(end), gap, std::to_string(i % 9),
          std::string("\n")}) {
      input += piece;
    }
  }
  HitTable table;
  Error error;
  ASSERT_TRUE(ParseHits(InputText::Copy(input), table, error, 1)) << error.what;
  ASSERT_TRUE(SortGroups(table, 1));
  for (const auto& [distance, genome_order] : {std::pair{0.0, false},
                                               {3.0, false},
                                               {25.0, false},
                                               {-1.0, false},
                                               {kInf, false},
                                               {0.0, true},
                                               {25.0, true},
                                               {-1.0, true}}) {
    for (const OutputFormat format : {OutputFormat::kReport, OutputFormat::kTsv,
                                      OutputFormat::kClusters, OutputFormat::kShard}) {
      SCOPED_TRACE(testing::Message()
                   << "distance " << distance << (genome_order ? ", genome order" : ""));
      std::string wanted_report;
      std::string wanted_progress;
      for (const std::size_t room : {SIZE_MAX, std::size_t{1}, std::size_t{5000}}) {
        for (const int threads : {1, 2, 3, 8}) {
          Output out(-1, -1);
          ASSERT_TRUE(ClusterGroups(table, Joining(distance, Bounds::kClosed), out, format, threads,
                                    room, {}, nullptr, genome_order));
          out.Flush();
          if (threads == 1 && room == SIZE_MAX) {
            wanted_report = out.kept_report();
            wanted_progress = out.kept_diagnostics();
            continue;
          }
          // Compared whole: a diff of reports this long would take more memory than the run.
          ASSERT_TRUE(out.kept_report() == wanted_report) << threads << " threads, room " << room;
          ASSERT_TRUE(out.kept_diagnostics() == wanted_progress)
              << threads << " threads, room " << room;
        }
      }
    }
  }
}

// In genome order a sequence's clusters are written as they are merged, never held whole: with
// the report's reader gone, the merge of one long sequence ends at the first write, which fails,
// well before the sequence's last cluster.
TEST(ClusterGroups, GenomeOrderWritesASequenceAsItIsMerged) {
  std::string input;
  const std::size_t clusters = 4 * limits::kGenomeOrderHeld / 40 + 64;
  for (std::size_t i = 0; i < clusters; ++i) {
    const std::string name = std::to_string(i);
    const std::string start = std::to_string(100 * i);
    for (const std::string_view piece :
         {"h"sv, std::string_view(name), i % 2 == 0 ? " s + "sv : " s - "sv,
          std::string_view(start), " "sv, std::string_view(start), " 1\n"sv}) {
      input += piece;
    }
  }
  HitTable table;
  Error error;
  ASSERT_TRUE(ParseHits(InputText::Copy(input), table, error, 1)) << error.what;
  ASSERT_TRUE(SortGroups(table, 1));
  // The merge writes on this thread: SIGPIPE held back here and taken before the test ends.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_signal, &before), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  std::optional<std::uint64_t> written;
  int write_error = 0;
  {
    Output out(ends[1], -1);
    written = ClusterGroups(table, Joining(0, Bounds::kClosed), out, OutputFormat::kReport, 1,
                            SIZE_MAX, {}, nullptr, true);
    write_error = out.error();
  }
  ::close(ends[1]);
  const timespec now = {0, 0};
  while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
  }
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  EXPECT_EQ(write_error, EPIPE);
  ASSERT_TRUE(written.has_value());
  EXPECT_LT(*written, clusters / 2);
}

// A cluster carried into a piece takes the piece's first cluster whole when that cluster's first
// hit joins it, but not a cluster with a hit whose end is below its start: here the hit (1103,
// 10) joins the piece's own cluster, which began at 1100, by the distance between the starts, and
// not the carried one, which began at 1000 and reaches 5000.
TEST(ClusterGroups, AReversedHitAfterAPieceEndIsSweptAgain) {
  std::string input = "A s + 1000 5000 1\n";
  for (std::size_t i = 1; i < limits::kPieceHits; ++i) input += "f s + 1050 1050 1\n";
  input += "h s + 1100 1100 1\nr s + 1103 10 1\n";
  const std::string wanted = Cluster(input, 5).report;
  EXPECT_NE(wanted.find("Cluster: slc2 s 1103..10\nr\t"), std::string::npos);
  HitTable table;
  Error error;
  ASSERT_TRUE(ParseHits(InputText::Copy(input), table, error, 1));
  ASSERT_TRUE(SortGroups(table, 1));
  Output out(-1, -1);
  ASSERT_TRUE(ClusterGroups(table, Joining(5, Bounds::kClosed), out, OutputFormat::kReport, 2));
  EXPECT_EQ(out.kept_report(), wanted);
}

TEST(ClusterGroups, ProgressLinePerSequenceBeforeItsClusters) {
  Output out(-1, -1);
  HitTable table;
  Error error;
  ASSERT_TRUE(
      ParseHits(InputText::Copy("a s2 + 1 2 1\nb s1 - 1 2 1\nc s1 + 1 2 1\n"), table, error, 1));
  ASSERT_TRUE(SortGroups(table, 1));
  ClusterGroups(table, Joining(0, Bounds::kClosed), out, OutputFormat::kReport, 1);
  out.Flush();
  EXPECT_EQ(out.kept_diagnostics(), "Working on hits from s1\nWorking on hits from s2\n");
  // The two streams interleave through Output::Diagnostic flushing the report first; the
  // end-to-end tests check the order in one file.
}

// Every named output format is read back by its name; a form that summarises its clusters writes
// no member lines, and only forms with a name (-f's) begin with a header.
TEST(OutputFormatRows, EachReadByItsName) {
  for (const OutputFormatRow& row : OutputFormatRows()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(&RowOf(row.format), &row);
    EXPECT_FALSE(row.summarised && row.member_lines);
    EXPECT_TRUE(row.header.empty() || (!row.name.empty() && row.header.ends_with('\n')));
    if (row.name.empty()) continue;
    OutputFormat format = OutputFormat::kShard;
    EXPECT_TRUE(ReadOutputFormat(row.name, format));
    EXPECT_EQ(format, row.format);
  }
  OutputFormat format = OutputFormat::kReport;
  for (const char* name : {"", "lines", "shard", "BED", "bed "}) {
    EXPECT_FALSE(ReadOutputFormat(name, format)) << name;
  }
  EXPECT_EQ(OutputFormatNames(), "report, tsv, clusters, bed or best");
}

TEST(Output, GatheredProgressKeepsItsPlaceAmongDiagnostics) {
  Output out(-1, -1, {.flush_before_diagnostic = false, .gather_progress = true});
  out.Diagnostic("Read hit file");
  out.Progress("Working on hits from s1");
  out.Progress("Working on hits from s2");
  EXPECT_EQ(out.kept_diagnostics(), "Read hit file\n");
  // Gathered lines go out just before the report's next write.
  OutputBlock block;
  block.Append("report\n");
  out.Write(block);
  EXPECT_EQ(out.kept_diagnostics(),
            "Read hit file\nWorking on hits from s1\nWorking on hits from s2\n");
  EXPECT_EQ(out.kept_report(), "report\n");
  // And before any other diagnostic.
  out.Progress("Working on hits from s3");
  out.Diagnostic("hitsweep: an error");
  EXPECT_EQ(out.kept_diagnostics(),
            "Read hit file\nWorking on hits from s1\nWorking on hits from s2\n"
            "Working on hits from s3\nhitsweep: an error\n");
}

void Interrupted(int) {}

// A signal that reaches a write blocked on a full pipe ends it early: with EINTR when it took
// nothing yet, else with the part it took. Here the pipe is full before WriteWhole begins, and
// the reader signals the writer once while it waits with nothing taken, then each time the
// writer has filled the pipe again (it is then inside a write that took a part); all the bytes
// must still arrive, in order.
TEST(WriteWhole, GoesOnAfterShortAndInterruptedWrites) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const auto full = static_cast<std::size_t>(capacity);
  struct sigaction handler = {};
  handler.sa_handler = Interrupted;  // without SA_RESTART: a blocked write returns
  struct sigaction before = {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before), 0);

  std::string sent(full * 6, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_EQ(::write(ends[1], sent.data(), full), capacity);
  const pthread_t writer = ::pthread_self();
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    // Once the writer has given up, its end is closed: no more waiting for a full pipe.
    const auto writer_gone = [&] {
      pollfd end = {ends[0], POLLIN, 0};
      return ::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0;
    };
    // Time for the writer to block, and then to take the signal before the pipe has room.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(writer, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int round = 0; round < 4; ++round) {
      for (std::size_t taken = 0; taken < full;) {
        const ssize_t got = ::read(ends[0], buffer, std::min(sizeof buffer, full - taken));
        if (got <= 0) return;
        received.append(buffer, static_cast<std::size_t>(got));
        taken += static_cast<std::size_t>(got);
      }
      for (int queued = 0; ::ioctl(ends[0], FIONREAD, &queued) == 0 && queued < capacity;) {
        if (writer_gone()) break;
        std::this_thread::yield();
      }
      ::pthread_kill(writer, SIGUSR1);
    }
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  EXPECT_EQ(WriteWhole(ends[1], std::string_view(sent).substr(full)), 0);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

}  // namespace
// The counts of --stats: bins by powers of two up to the largest cluster's, bars in proportion to
// the fullest bin (one '#' at least), and the counts of parts adding up to the whole's.
TEST(ClusterCounts, BinsBarsAndParts) {
  const std::vector<std::uint64_t> sizes = {1, 1, 1, 1, 2, 3, 4, 7, 8, 1, 1, 1, 1};
  ClusterCounts whole;
  ClusterCounts first_part;
  ClusterCounts second_part;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    whole.Add(sizes[i]);
    (i < 5 ? first_part : second_part).Add(sizes[i]);
  }
  whole.groups = 3;
  first_part.groups = 2;
  second_part.groups = 1;
  first_part.Merge(second_part);
  EXPECT_EQ(first_part, whole);
  EXPECT_EQ(StatsText(whole),
            "hitsweep: hits read: 32\n"
            "hitsweep: groups: 3\n"
            "hitsweep: clusters: 13\n"
            "hitsweep: largest cluster: 8 hits\n"
            "hitsweep: cluster sizes (hits: clusters):\n"
            "hitsweep:   1     8 ########################################\n"
            "hitsweep:   2-3   2 ##########\n"
            "hitsweep:   4-7   2 ##########\n"
            "hitsweep:   8-15  1 #####\n");
  // A bin far below the fullest still shows; the last bin holds the largest size there is.
  ClusterCounts skewed;
  for (int i = 0; i < 1000; ++i) skewed.Add(1);
  skewed.Add(std::uint64_t{1} << 63);
  EXPECT_EQ(skewed.sizes[ClusterCounts::kBins - 1], 1u);
  const std::string text = StatsText(skewed);
  EXPECT_NE(
      text.find("hitsweep:   1" + std::string(41, ' ') + "1000 " + std::string(40, '#') + "\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("hitsweep:   2-3" + std::string(39, ' ') + "   0\n"), std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("hitsweep:   9223372036854775808-18446744073709551615     1 #\n"))
      << text;
}

}  // namespace hitsweep
