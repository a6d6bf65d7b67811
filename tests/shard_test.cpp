// Shards: the hash that puts sequences into shards, and the lines that open and close a shard's
// output.
#include "shard.h"

#include <gtest/gtest.h>

#include <string>

namespace hitsweep {
namespace {

// The values of 64-bit FNV-1a worked out apart (offset basis 14695981039346656037, prime
// 1099511628211): the shard of a sequence must be the same on every machine and in every
// version, or the shards of one run made on two machines would not fit together.
TEST(ShardOf, FnvOneAModuloTheShardCount) {
  // clang-format off
  const struct { const char* sequence; std::uint64_t of_8, of_3; } kCases[] = {
      {"",                 6, 3},
      {"chr1",             8, 3},
      {"s1",               2, 2},
      {"chrUn_KI270742v1", 2, 1},
      {"ctg1823426",       8, 3},
  };
  // clang-format on
  for (const auto& c : kCases) {
    EXPECT_EQ(ShardOf(c.sequence, 8), c.of_8) << c.sequence;
    EXPECT_EQ(ShardOf(c.sequence, 3), c.of_3) << c.sequence;
    EXPECT_EQ(ShardOf(c.sequence, 1), 1u);
  }
}

TEST(ShardHeader, ReadsWhatItWrites) {
  const ShardHeader header{{3, 8}, DistanceText(10), 490337209, 0x0abc1234};
  std::string line = ShardHeaderLine(header);
  EXPECT_EQ(line, "#hitsweep-shard\t3/8\tdistance=0x1.4p+3\tinput=490337209:0abc1234\n");
  line.pop_back();
  ShardHeader read;
  ASSERT_TRUE(ReadShardHeader(line, read));
  EXPECT_TRUE(read.SameRun(header));
  EXPECT_EQ(read.shard.index, 3u);
  for (const char* bad : {"#hitsweep-shard\t9/8\tdistance=0x1p+0\tinput=1:00000000",
                          "#hitsweep-shard\t1/8\tdistance=0x1p+0\tinput=1:0000000",
                          "#hitsweep-shard\t1/8\tinput=1:00000000", "C\ts\t+\t1\t2\t1", ""}) {
    EXPECT_FALSE(ReadShardHeader(bad, read)) << bad;
  }
  std::uint64_t clusters = 0;
  std::uint64_t hits = 0;
  std::string trailer = ShardTrailerLine(4, 6);
  EXPECT_EQ(trailer, "#end\t4\t6\n");
  trailer.pop_back();
  ASSERT_TRUE(ReadShardTrailer(trailer, clusters, hits));
  EXPECT_EQ(clusters, 4u);
  EXPECT_EQ(hits, 6u);
  EXPECT_FALSE(ReadShardTrailer("#end\t4", clusters, hits));
  // Distances that cluster alike are written alike, and others apart.
  EXPECT_EQ(DistanceText(10), DistanceText(1e1));
  EXPECT_NE(DistanceText(10), DistanceText(10.000000001));
}

}  // namespace
}  // namespace hitsweep
