// The group index and the group layout: every pair its own group, groups in text order, each
// group's hits together.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "hits/bucket_split.h"
#include "read/group_layout.h"
#include "read/hit_reader.h"

namespace hitsweep {
namespace {

using Pair = std::pair<std::string, std::string>;

// Texts that agree far into them and differ in their length or in bytes that order oddly (NUL,
// 0xff), around every multiple of the few bytes the layout orders at a time.
std::string RandomText(std::mt19937& random) {
  static const std::string kBytes = std::string("ab\0\xff", 4);
  static const std::string kPrefixes[] = {"", "chr", "contig_0000", std::string(30, 'c')};
  std::string text = kPrefixes[random() % 4];
  const std::size_t length = random() % 40;
  for (std::size_t i = 0; i < length || text.empty(); ++i) text += kBytes[random() % 4];
  return text;
}

// A file of `records` records on the given pairs, chosen at random, and the pairs' record names.
std::string RecordsOf(const std::vector<Pair>& pairs, std::size_t records, std::mt19937& random,
                      std::map<std::string, Pair>& pair_of_name) {
  std::string text;
  for (std::size_t i = 0; i < records; ++i) {
    const Pair& pair = i < pairs.size() ? pairs[i] : pairs[random() % pairs.size()];
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'r');
    pair_of_name[name] = pair;
    text.append(name).append(" ").append(pair.first).append(" ").append(pair.second);
    text.append(" 1 2 3\n");
  }
  return text;
}

TEST(GroupLayout, GroupsInTextOrderWithTheirOwnHits) {
  std::mt19937 random(7);
  for (const std::size_t pair_count : {1, 3, 50, 5000}) {
    SCOPED_TRACE(pair_count);
    std::vector<Pair> pairs;
    while (pairs.size() < pair_count) {
      Pair pair{RandomText(random), RandomText(random)};
      if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
    }
    std::map<std::string, Pair> pair_of_name;
    HitTable table;
    Error error;
    ASSERT_TRUE(ParseHits(InputText::Copy(RecordsOf(pairs, 3 * pair_count, random, pair_of_name)),
                          table, error, 1))
        << error.what;

    std::vector<Pair> expected = pairs;
    std::sort(expected.begin(), expected.end());  // std::string orders bytes as unsigned
    ASSERT_EQ(table.group_count(), expected.size());
    std::size_t hits = 0;
    for (std::size_t g = 0; g < table.group_count(); ++g) {
      const Group group = table.GroupAt(g);
      const Pair pair{std::string(group.sequence), std::string(group.orientation)};
      ASSERT_EQ(pair, expected[g]) << "group " << g;
      EXPECT_EQ(group.first, hits);
      for (const Hit& hit : table.HitsOf(group)) {
        const char* name = table.text.begin() + hit.record.name_at;
        EXPECT_EQ(pair_of_name.at(std::string(name, WordLength(name))), pair);
      }
      hits += group.count;
    }
    EXPECT_EQ(hits, table.hits.size());
  }
}

TEST(GroupLayout, WalkOrderOfTextsAtChunkBoundaries) {
  // Lengths around eleven and twenty-two bytes, and texts that end where another goes on with
  // NUL.
  const std::string a10(10, 'a');
  const std::string a11(11, 'a');
  const std::vector<Pair> sorted = {{a10, "+"},
                                    {a11, "+"},
                                    {a11, std::string("+\0", 2)},
                                    {a11 + std::string(1, '\0'), "+"},
                                    {a11 + "a", "+"},
                                    {a11 + a11, "-"},
                                    {a11 + a11 + "a", "+"},
                                    {"aaaaaaab", "+"},
                                    {"b", "+"},
                                    {"b", "++"},
                                    {"\xff", "+"}};
  std::string text;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    text.append("n ").append(it->first).append(" ").append(it->second).append(" 1 2 3\n");
  }
  HitTable table;
  Error error;
  ASSERT_TRUE(ParseHits(InputText::Copy(text), table, error, 1)) << error.what;
  ASSERT_EQ(table.group_count(), sorted.size());
  for (std::size_t g = 0; g < sorted.size(); ++g) {
    const Group group = table.GroupAt(g);
    EXPECT_EQ(Pair(std::string(group.sequence), std::string(group.orientation)), sorted[g]);
  }
}

// The groups of chunks read apart: a pair read in two chunks is one group, and where there are too
// many, the first group beyond the most, in reading order, is named.
TEST(LayOutChunkGroups, OneGroupForAPairReadInSeveralChunks) {
  const InputText text =
      InputText::Copy("a s1 + 1 2 3\nb s2 + 4 5 6\nc s3 + 7 8 9\nd s1 + 3 4 5\n");
  const auto group_text = [&](std::string_view sequence, std::size_t from) {
    GroupText group;
    group.sequence_at = text.view().find(sequence, from);
    group.sequence_length = sequence.size();
    return group;
  };
  // The chunks' hits, one chunk after the other, and the group of each as its chunk numbers it.
  struct Read {
    std::vector<ChunkGroups> chunks;
    BigArray<Hit> hits;
    BigArray<std::uint32_t> group_of;
  };
  const auto chunks = [&] {
    Read read;
    read.chunks.resize(2);
    std::vector<ChunkGroups>& made = read.chunks;
    const std::size_t second = text.view().find("c s3");
    // Each chunk numbers its own groups, in the order it first saw them.
    EXPECT_TRUE(made[0].texts.resize(2) && made[1].texts.resize(2));
    made[0].texts[0] = group_text("s1", 0);
    made[0].texts[1] = group_text("s2", 0);
    made[1].texts[0] = group_text("s3", second);
    made[1].texts[1] = group_text("s1", second);
    EXPECT_TRUE(read.hits.reserve(4) && read.group_of.reserve(4));
    for (const auto& [chunk, start, group] :
         std::vector<std::tuple<int, std::uint64_t, std::uint32_t>>{
             {0, 1, 0}, {0, 4, 1}, {1, 7, 0}, {1, 3, 1}}) {
      ++made[chunk].hit_count;
      read.hits.push_back(Hit{start, {}});
      read.group_of.push_back(group);
    }
    return read;
  };
  for (const int threads : {1, 3}) {
    Read all = chunks();
    BigArray<PlacedGroup> placed;
    std::size_t beyond = 0;
    ASSERT_TRUE(LayOutChunkGroups(text.begin(), all.chunks, all.hits, all.group_of, 3, placed,
                                  beyond, threads));
    const BigArray<Hit>& hits = all.hits;
    EXPECT_EQ(beyond, SIZE_MAX);
    ASSERT_EQ(placed.size(), 4u);
    std::string layout;
    for (std::size_t g = 0; g < 3; ++g) {
      const Group group = GroupAt(text.begin(), placed.data(), g);
      layout.append(group.sequence).append(":");
      std::vector<std::uint64_t> starts;
      for (std::size_t i = group.first; i < group.first + group.count; ++i) {
        starts.push_back(hits[i].start);
      }
      std::sort(starts.begin(), starts.end());
      for (const std::uint64_t start : starts) layout.append(" ").append(std::to_string(start));
      layout.append(";");
    }
    EXPECT_EQ(layout, "s1: 1 3;s2: 4;s3: 7;");
    // Three groups, first read at s1, s2, s3: beyond two is s3, beyond one is s2.
    for (const auto& [most, sequence] :
         std::vector<std::pair<std::uint32_t, std::string_view>>{{2, "s3"}, {1, "s2"}}) {
      Read again = chunks();
      ASSERT_TRUE(LayOutChunkGroups(text.begin(), again.chunks, again.hits, again.group_of, most,
                                    placed, beyond, threads));
      EXPECT_EQ(beyond, text.view().find(sequence)) << most;
    }
  }
}

// Split into buckets on several threads, items end up as the one-thread split puts them, bucket
// by bucket (the order within a bucket aside): for buckets of every size, including many small
// ones whose stripes are too short for a thread to settle its own items in.
TEST(SplitIntoBucketsOnThreads, SameBucketsAsOneThread) {
  struct Case {
    const char* what;
    std::size_t n;
    std::size_t buckets;
    // The bucket of item i, drawn from `random`.
    std::size_t (*bucket)(std::size_t i, std::size_t buckets, std::mt19937_64& random);
  };
  const Case cases[] = {
      {"none", 0, 4, [](std::size_t, std::size_t, std::mt19937_64&) { return std::size_t{0}; }},
      {"one bucket", 5000, 1,
       [](std::size_t, std::size_t, std::mt19937_64&) { return std::size_t{0}; }},
      {"all in the last", 5000, 16,
       [](std::size_t, std::size_t b, std::mt19937_64&) { return b - 1; }},
      {"even", 40000, 2048, [](std::size_t, std::size_t b, std::mt19937_64& r) { return r() % b; }},
      {"one large and many small", 30000, 1024,
       [](std::size_t, std::size_t b, std::mt19937_64& r) {
         return r() % 8 != 0 ? std::size_t{3} : r() % b;
       }},
      {"a few items each", 6000, 2048,
       [](std::size_t, std::size_t b, std::mt19937_64& r) { return r() % b; }},
      {"sorted backwards", 9000, 64,
       [](std::size_t i, std::size_t b, std::mt19937_64&) { return b - 1 - i * b / 9000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 random(7);
    std::vector<std::pair<std::size_t, std::size_t>> items;  // bucket, identity
    for (std::size_t i = 0; i < c.n; ++i) items.emplace_back(c.bucket(i, c.buckets, random), i);
    std::vector<std::pair<std::size_t, std::size_t>> wanted = items;
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::size_t> wanted_stop(c.buckets, 0);
    for (const auto& item : items) ++wanted_stop[item.first];
    for (std::size_t b = 1; b < c.buckets; ++b) wanted_stop[b] += wanted_stop[b - 1];
    for (const int threads : {1, 2, 3, 8}) {
      std::vector<std::pair<std::size_t, std::size_t>> split = items;
      const std::vector<std::size_t> stop = SplitIntoBucketsOnThreads(
          split.size(), c.buckets, [&](std::size_t i) { return split[i]; },
          [&](std::size_t i, const auto& item) { split[i] = item; },
          [](const auto& item) { return item.first; }, [](std::size_t) {}, threads);
      EXPECT_EQ(stop, wanted_stop) << threads << " threads";
      EXPECT_TRUE(std::is_sorted(split.begin(), split.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; }))
          << threads << " threads";
      // Every item once.
      std::sort(split.begin(), split.end());
      ASSERT_EQ(split, wanted) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace hitsweep
