// Shards: the hash that puts sequences into shards, and the form of a shard's output.
#include "read/shard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "output/shard_form.h"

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

TEST(ShardForm, HeaderAndTrailerReadWhatTheyWrite) {
  const ShardHeader header{{3, 8}, DistanceText(10), 490337209, 0x0abc1234};
  std::string line = ShardHeaderLine(header);
  EXPECT_EQ(line, "#hitsweep-shard\t3/8\tdistance=0x1.4p+3\tinput=490337209:0abc1234\n");
  line.pop_back();
  ShardHeader read;
  ASSERT_TRUE(ReadShardHeader(line, read));
  EXPECT_TRUE(read.SameRun(header));
  EXPECT_EQ(read.shard.index, 3u);
  for (const char* bad :
       {"#hitsweep-shard\t9/8\tdistance=0x1p+0\tinput=1:00000000",
        "#hitsweep-shard\t0/8\tdistance=0x1p+0\tinput=1:00000000",
        "#hitsweep-shard\t1/8\tdistance=0x1p+0\tinput=1:0000000",
        "#hitsweep-shard\t1/8\tdistance=0x1p+0\tinput=1:00000000\t",
        "#hitsweep-shard\t1/18446744073709551616\tdistance=0x1p+0\tinput=1:00000000",
        "#hitsweep-shard\t1/8\tinput=1:00000000", "C\ts\t+\t1\t2\t1", ""}) {
    EXPECT_FALSE(ReadShardHeader(bad, read)) << bad;
  }
  std::string trailer = ShardTrailerLine({4, 6, 0x00c0ffee});
  EXPECT_EQ(trailer, "#end\t4\t6\tcrc=00c0ffee\n");
  trailer.pop_back();
  ShardTrailer counts;
  ASSERT_TRUE(ReadShardTrailer(trailer, counts));
  EXPECT_EQ(counts, (ShardTrailer{4, 6, 0x00c0ffee}));
  for (const char* bad : {"#end\t4\t6", "#end\t4\t6\tcrc=c0ffee", "#end\t4\t6\tcrc=00c0ffee\t",
                          "#end\t4\t6\t00c0ffee", "#end\t-4\t6\tcrc=00c0ffee"}) {
    EXPECT_FALSE(ReadShardTrailer(bad, counts)) << bad;
  }
  // The options that change the clusters, and the text format, read back; either tells runs
  // apart.
  ShardHeader with_options = header;
  with_options.ignore_strand = true;
  with_options.input_format = "bed";
  line = ShardHeaderLine(with_options);
  EXPECT_EQ(line,
            "#hitsweep-shard\t3/8\tdistance=0x1.4p+3\tinput=490337209:0abc1234"
            "\toptions=ignore-strand\tformat=bed\n");
  line.pop_back();
  ShardHeader read_options;
  ASSERT_TRUE(ReadShardHeader(line, read_options));
  EXPECT_TRUE(read_options.ignore_strand);
  EXPECT_EQ(read_options.input_format, "bed");
  EXPECT_TRUE(read_options.SameRun(with_options));
  EXPECT_FALSE(read_options.SameRun(header));
  with_options.input_format.clear();
  EXPECT_FALSE(with_options.SameRun(header));
  // Each option alone and both, read back as written.
  for (const auto& [ignore_strand, genome_order] :
       {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    ShardHeader options = header;
    options.ignore_strand = ignore_strand;
    options.genome_order = genome_order;
    std::string options_line = ShardHeaderLine(options);
    options_line.pop_back();
    ShardHeader back;
    ASSERT_TRUE(ReadShardHeader(options_line, back)) << options_line;
    EXPECT_EQ(back.ignore_strand, ignore_strand);
    EXPECT_EQ(back.genome_order, genome_order);
    EXPECT_TRUE(back.SameRun(options));
    EXPECT_FALSE(back.SameRun(header));
  }
  const std::string head = "#hitsweep-shard\t1/8\tdistance=0x1p+0\tinput=1:00000000\toptions=";
  for (const char* bad : {"", "x", "genome-order,ignore-strand", "ignore-strand,ignore-strand",
                          "ignore-strand,", ",genome-order"}) {
    EXPECT_FALSE(ReadShardHeader(head + bad, read)) << bad;
  }
  // Distances that cluster alike are written alike, and others apart.
  EXPECT_EQ(DistanceText(10), DistanceText(1e1));
  EXPECT_NE(DistanceText(10), DistanceText(10.000000001));
}

TEST(ShardForm, ClusterAndHitLinesReadWhatTheyWrite) {
  OutputBlock block;
  PrintShardCluster(block, "chr1", "+", 100, 18446744073709551615u, 2);
  PrintShardHit(block, {"a", "100", "0200", "-1.5e3"});
  EXPECT_EQ(block.text(), "C\tchr1\t+\t100\t18446744073709551615\t2\nH\ta\t100\t0200\t-1.5e3\n");
  const std::string_view text = block.text();
  const std::size_t feed = text.find('\n');
  ShardCluster cluster;
  ASSERT_TRUE(ReadShardCluster(text.substr(0, feed), cluster));
  EXPECT_EQ(cluster.sequence, "chr1");
  EXPECT_EQ(cluster.orientation, "+");
  EXPECT_EQ(cluster.start, 100u);
  EXPECT_EQ(cluster.end, 18446744073709551615u);
  EXPECT_EQ(cluster.members, 2u);
  RecordText hit;
  ASSERT_TRUE(ReadShardHit(text.substr(feed + 1, text.size() - feed - 2), hit));
  EXPECT_EQ(hit.name, "a");
  EXPECT_EQ(hit.start, "100");
  EXPECT_EQ(hit.end, "0200");
  EXPECT_EQ(hit.value, "-1.5e3");
  for (const char* bad :
       {"C\ts\t+\t1\t2\t0", "C\ts\t+\t1\t2", "C\ts\t+\t1\t2\t1\t1", "C\t\t+\t1\t2\t1",
        "C\ts\t+\tx\t2\t1", "C\ts\t+\t1\t18446744073709551616\t1"}) {
    EXPECT_FALSE(ReadShardCluster(bad, cluster)) << bad;
  }
  for (const char* bad : {"H\ta\t1\t2", "H\t\t1\t2\t3", "H\ta\t1\t2\t3\t4", "H\ta\t-1\t2\t3",
                          "H\ta\t1\t2\tnan", "C\ta\t1\t2\t3"}) {
    EXPECT_FALSE(ReadShardHit(bad, hit)) << bad;
  }
  // A member of a cluster of any orientation carries its own.
  block.Clear();
  RecordText own = {"a", "100", "0200", "-1.5e3"};
  own.orientation = "-";
  PrintShardHit(block, own, true);
  EXPECT_EQ(block.text(), "H\ta\t-\t100\t0200\t-1.5e3\n");
  ASSERT_TRUE(ReadShardHit(block.text().substr(0, block.text().size() - 1), hit, false, true));
  EXPECT_EQ(hit.name, "a");
  EXPECT_EQ(hit.orientation, "-");
  EXPECT_EQ(hit.start, "100");
  EXPECT_EQ(hit.end, "0200");
  EXPECT_EQ(hit.value, "-1.5e3");
  for (const char* bad : {"H\ta\t1\t2\t3", "H\ta\t\t1\t2\t3", "H\ta\t+\t1\t2\t3\t4",
                          "H\ta\t+\tx\t2\t3", "H\t\t+\t1\t2\t3"}) {
    EXPECT_FALSE(ReadShardHit(bad, hit, false, true)) << bad;
  }
}

// The trailer's checksum is that of every byte the output carried before it, header included,
// whatever blocks they were handed over in: the gather reads it back from the bytes alone.
TEST(ShardForm, TrailerCarriesTheChecksumOfWhatCameBefore) {
  Output out(-1, -1);
  WriteShardHeader({{1, 2}, DistanceText(0), 3, 0}, out);
  OutputBlock block;
  PrintShardCluster(block, "s", "-", 1, 2, 1);
  out.Write(block);
  block.Clear();
  PrintShardHit(block, {"n", "1", "2", "0.5"});
  out.Write(block);
  WriteShardTrailer(1, 1, out);
  const std::string& text = out.kept_report();
  const std::size_t trailer_at = text.rfind("#end");
  ShardTrailer trailer;
  ASSERT_TRUE(ReadShardTrailer(
      std::string_view(text).substr(trailer_at, text.size() - trailer_at - 1), trailer));
  EXPECT_EQ(trailer.clusters, 1u);
  EXPECT_EQ(trailer.hits, 1u);
  std::uint32_t crc = 0;
  for (const char c : text.substr(0, trailer_at)) crc = ShardChecksum(crc, {&c, 1});
  EXPECT_EQ(trailer.crc, crc);
  EXPECT_EQ(ShardChecksum(0, "123456789"), 0xcbf43926u);  // CRC-32's check value
}

}  // namespace
}  // namespace hitsweep
