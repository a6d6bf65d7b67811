// Clusters of hits held in columns, against a reference that sorts the rows by their names and
// sweeps them one by one.
#include "arrays/columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/thresholds.h"
#include "cluster/join.h"
#include "hits/report_form.h"
#include "hits/summary.h"

namespace hitsweep {
namespace {

// A name of a letter and three digits of a number below 1000.
std::string Named(char letter, std::size_t number) {
  // The digits are padded with zeros, so byte order agrees with number order: 7 gives s007, which
  // sorts before 40 as s040.
  const auto digit = [](std::size_t d) { return static_cast<char>('0' + d % 10); };
  return {letter, digit(number / 100), digit(number / 10), digit(number)};
}

// The input columns of a test, one entry per row. Sequences and orientations are codes, indices
// into the name vectors beside them; empty orientations mean that rows are grouped by sequence
// alone.
struct Hits {
  std::vector<std::int64_t> sequences;
  std::vector<std::string> sequence_names;
  std::vector<std::int64_t> orientations;
  std::vector<std::string> orientation_names;
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;
  // When set, starts and ends carry the bits of unsigned 64-bit values, so a stored -2 stands for
  // 2^64 - 2. When not set, a negative value is an error.
  bool unsigned_coordinates = false;

  HitColumns Columns() const {
    return {sequences, sequence_names, orientations,        orientation_names,
            starts,    ends,           unsigned_coordinates};
  }
};

// What a run gives back: for each row the number of its cluster, counted from 1, and that
// cluster's bounds, then one summary per cluster. The defaulted comparison takes in the summaries
// too, so a test on two of these also checks counts and first rows.
struct Found {
  std::vector<std::int64_t> cluster, start, end;
  std::vector<MergedCluster> summaries;
  friend bool operator==(const Found&, const Found&) = default;
};

// Clusters `hits`; with `one_block` the bounds are one block, the room the rows are sorted in.
Error ClusterHits(const Hits& hits, const Joining& joining, int threads, bool one_block,
                  Found& found) {
  const std::size_t rows = hits.starts.size();
  // Starts take the first half and ends the second, so that with `one_block` the two result spans
  // adjoin in memory.
  std::vector<std::int64_t> bounds(2 * rows);
  // The result columns get their size before `out` is built, because its spans point into them and
  // a later resize could move the storage.
  found.cluster.assign(rows, 0);
  found.start.assign(rows, 0);
  found.end.assign(rows, 0);
  const RowClusters out =
      one_block ? RowClusters{found.cluster, {bounds.data(), rows}, {bounds.data() + rows, rows}}
                : RowClusters{found.cluster, found.start, found.end};
  Error error = ClusterColumns(hits.Columns(), joining, threads, out, &found.summaries);
  // Brings the bounds back into the columns of `found`, so callers compare both layouts in the
  // same way.
  if (one_block) {
    std::copy(bounds.begin(), bounds.begin() + static_cast<std::ptrdiff_t>(rows),
              found.start.begin());
    std::copy(bounds.begin() + static_cast<std::ptrdiff_t>(rows), bounds.end(), found.end.begin());
  }
  return error;
}

// The rows sorted by sequence name, orientation name, start and row, swept one by one.
Found Reference(const Hits& hits, double distance) {
  const std::size_t rows = hits.starts.size();
  // Without an orientation column each row gets the empty name, which puts all rows of a sequence
  // into one group.
  const auto orientation = [&](std::size_t row) {
    return hits.orientations.empty()
               ? std::string()
               : hits.orientation_names[static_cast<std::size_t>(hits.orientations[row])];
  };
  // Names are compared rather than codes, so two codes of one name fall into the same group. The
  // row number comes last to settle equal starts. Starts compare as signed here, so this reference
  // suits hits whose starts are not negative.
  const auto key = [&](std::size_t row) {
    return std::tuple(hits.sequence_names[static_cast<std::size_t>(hits.sequences[row])],
                      orientation(row), hits.starts[row], row);
  };
  std::vector<std::size_t> order(rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  Found found{std::vector<std::int64_t>(rows),
              std::vector<std::int64_t>(rows),
              std::vector<std::int64_t>(rows),
              {}};
  std::vector<std::size_t> members;
  // Ends the cluster in progress. The bounds are written to its rows at this point and not as they
  // join, since the end may still grow until the last member is in. The cluster's number is the
  // count of summaries so far, so this has to run before the next summary is pushed.
  const auto close = [&] {
    MergedCluster& summary = found.summaries.back();
    for (const std::size_t row : members) {
      found.cluster[row] = static_cast<std::int64_t>(found.summaries.size());
      found.start[row] = summary.start;
      found.end[row] = summary.end;
    }
    summary.count = static_cast<std::int64_t>(members.size());
    members.clear();
  };
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t row = order[i];
    // Comparing with the row before is enough, as sorting has put the rows of a group next to each
    // other. The test on `i` keeps the first row from looking at a predecessor it does not have.
    const bool same_group = i > 0 && std::get<0>(key(row)) == std::get<0>(key(order[i - 1])) &&
                            std::get<1>(key(row)) == std::get<1>(key(order[i - 1]));
    if (same_group) {
      MergedCluster& open = found.summaries.back();
      // The row is tested against the whole open cluster, with the end it has reached so far, and
      // not against the previous row alone.
      if (Overlap(static_cast<std::uint64_t>(open.start), static_cast<std::uint64_t>(open.end),
                  static_cast<std::uint64_t>(hits.starts[row]),
                  static_cast<std::uint64_t>(hits.ends[row]), Joining(distance, Bounds::kClosed))) {
        // A row lying inside the cluster must not pull its end back: 10 to 11 joining 0 to 1000
        // leaves the end at 1000.
        open.end = std::max(open.end, hits.ends[row]);
        members.push_back(row);
        continue;
      }
    }
    // Nothing is open at the first row, so there is nothing to close then.
    if (!members.empty()) close();
    // The count stays 0 until the cluster is closed. The last field is the row that opened the
    // cluster, the first of its members in sorted order.
    found.summaries.push_back(
        {hits.starts[row], hits.ends[row], 0, static_cast<std::int64_t>(row)});
    members.push_back(row);
  }
  // The last cluster has no following row to close it. With no rows at all, `members` is empty and
  // no summary exists to touch.
  if (!members.empty()) close();
  return found;
}

// A frame's hit holds its row in the low 40 bits of its place and the row's length above them;
// the place's `name_at` must be those low bits (a layout clang cannot check at compile time).
TEST(ClusterColumns, RowIsTheLowBitsOfAPlace) {
  // Forty one-bits, the largest row number that fits in the low part.
  constexpr std::uint64_t kLow40 = (std::uint64_t{1} << 40) - 1;
  // The two checks work as a pair: the first shows that `name_at` takes in all of the low 40 bits,
  // the second that no higher bit leaks into it.
  EXPECT_EQ(std::bit_cast<RecordPlace>(kLow40).name_at, kLow40);
  EXPECT_EQ(std::bit_cast<RecordPlace>(~kLow40).name_at, 0u);
}

TEST(ClusterColumns, SmallCases) {
  struct Case {
    const char* what;
    Hits hits;
    double distance;
    std::vector<std::int64_t> cluster, start, end;
    // Comes last with a default, so that a case has to state its bounds just when they are
    // half-open.
    Bounds bounds = Bounds::kClosed;
  };
  // At an infinite distance no gap keeps rows apart, so the three clusters of the byte order case
  // can come from their names alone.
  const double inf = std::numeric_limits<double>::infinity();
  // 2^63 as an unsigned coordinate.
  const std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
  // In the bundled example code 1 is s1, which sorts before s2. Its '+' rows 100-200, 150-300 and
  // 305-400 join, the last across a gap of 5 within the distance of 10, while 500-600 is 100 away
  // and becomes cluster 2. The '-' row follows as cluster 3, since '+' sorts before '-', and s2
  // comes last as cluster 4. In the unsigned case the order is 5, 2^63, 2^63 + 4, 2^64 - 2, which
  // gives rows 2, 1, 3, 0.
  const std::vector<Case> cases = {
      {"empty", {}, 0, {}, {}, {}},
      {"the bundled example, codes in another order than the names",
       {{1, 1, 1, 1, 1, 0},
        {"s2", "s1"},
        {0, 0, 0, 0, 1, 0},
        {"+", "-"},
        {100, 150, 305, 500, 100, 50},
        {200, 300, 400, 600, 200, 60}},
       10,
       {1, 1, 1, 2, 3, 4},
       {100, 100, 100, 500, 100, 50},
       {400, 400, 400, 600, 200, 60}},
      {"rows out of order, equal starts, touching at the distance",
       {{0, 0, 0, 0}, {"c"}, {}, {}, {30, 10, 10, 22}, {40, 20, 12, 25}},
       2,
       {2, 1, 1, 1},
       {30, 10, 10, 10},
       {40, 25, 25, 25}},
      {"a negative or not-a-number distance joins overlaps only",
       {{0, 0, 0}, {"c"}, {}, {}, {10, 20, 21}, {20, 20, 30}},
       -1,
       {1, 1, 2},
       {10, 10, 21},
       {20, 20, 30}},
      {"on half-open bounds, where only overlaps join, rows that share no base are apart",
       {{0, 0, 0, 0}, {"c"}, {}, {}, {10, 20, 19, 40}, {20, 30, 20, 50}},
       -1,
       {1, 2, 1, 3},
       {10, 20, 10, 40},
       {20, 30, 20, 50},
       Bounds::kHalfOpen},
      {"an end before its start",
       {{0, 0}, {"c"}, {}, {}, {50, 60}, {10, 70}},
       0,
       {1, 2},
       {50, 60},
       {10, 70}},
      {"two codes of one name are one sequence",
       {{0, 1, 0}, {"x", "x"}, {}, {}, {1, 5, 9}, {5, 9, 12}},
       0,
       {1, 1, 1},
       {1, 1, 1},
       {12, 12, 12}},
      {"names in byte order, not by code or case",
       {{0, 1, 2}, {"b", "B", "\xff"}, {}, {}, {1, 1, 1}, {2, 2, 2}},
       inf,
       {2, 1, 3},
       {1, 1, 1},
       {2, 2, 2}},
      {"unsigned coordinates past the signed range, in their bits",
       {{0, 0, 0, 0},
        {"c"},
        {},
        {},
        {-2, kLeast, 5, kLeast + 4},
        {-1, kLeast + 10, 9, kLeast + 11},
        true},
       0,
       {3, 2, 1, 2},
       {-2, kLeast, 5, kLeast},
       {-1, kLeast + 11, 9, kLeast + 11}},
  };
  for (const Case& c : cases) {
    // Both layouts of the result room must give the same answer.
    for (const bool one_block : {false, true}) {
      Found found;
      ASSERT_FALSE(ClusterHits(c.hits, Joining(c.distance, c.bounds), 1, one_block, found))
          << c.what;
      EXPECT_EQ(found.cluster, c.cluster) << c.what;
      EXPECT_EQ(found.start, c.start) << c.what;
      EXPECT_EQ(found.end, c.end) << c.what;
    }
  }
}

// The lengths of the rows: short ones (held in the hits), ones too long to be held, and ones whose
// end lies below their start for some rows (the joining test at a distance is then not monotone).
enum class Lengths { kShort, kLong, kSomeBelowStart };

TEST(ClusterColumns, MatchesReferenceOnAnyThreadsAndLayout) {
  // A fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (const Lengths lengths : {Lengths::kShort, Lengths::kLong, Lengths::kSomeBelowStart}) {
    for (const std::size_t rows : {1, 50, 3000, 40000}) {
      for (const std::size_t names : {1, 3, 40}) {
        Hits hits;
        for (std::size_t n = 0; n < names; ++n) hits.sequence_names.push_back(Named('s', n));
        hits.orientation_names = {"-", "+", "."};
        // Row lengths are drawn below this: 2^25 for the long rows, 60 for the others.
        const std::uint64_t longest = lengths == Lengths::kLong ? std::uint64_t{1} << 25 : 60;
        // The range of starts grows with the number of rows, which keeps them about equally dense
        // at each size: 50 short rows fall in a range of 2001, 3000 in one of 120001.
        const std::uint64_t span = rows * (lengths == Lengths::kLong ? longest / 4 : 40) + 1;
        for (std::size_t row = 0; row < rows; ++row) {
          hits.sequences.push_back(static_cast<std::int64_t>(random() % names));
          hits.orientations.push_back(static_cast<std::int64_t>(random() % 3));
          // Starts begin at `longest`, and a length is smaller than that, so even a negated length
          // leaves the end at 1 or more. A negative end would be refused as input instead of being
          // clustered.
          const auto start = static_cast<std::int64_t>(longest + random() % span);
          auto length = static_cast<std::int64_t>(random() % longest);
          // About one row in eight gets its end below its start. The draw is made for this kind
          // alone, as the first condition cuts it off for the others.
          if (lengths == Lengths::kSomeBelowStart && random() % 8 == 0) length = -length;
          hits.starts.push_back(start);
          hits.ends.push_back(start + length);
        }
        // The distances go from joining overlaps only to 1e6, which is wider than the whole range
        // of starts for 3000 short rows.
        for (const double distance : {-1.0, 0.0, 15.0, 1e6}) {
          // The reference depends on neither threads nor layout, so one result serves all four
          // runs that follow.
          const Found expected = Reference(hits, distance);
          for (const int threads : {1, 4}) {
            for (const bool one_block : {false, true}) {
              Found found;
              ASSERT_FALSE(
                  ClusterHits(hits, Joining(distance, Bounds::kClosed), threads, one_block, found));
              EXPECT_TRUE(found == expected)
                  << rows << " rows, " << names << " names, lengths " << static_cast<int>(lengths)
                  << ", distance " << distance << ", " << threads << " threads";
            }
          }
        }
      }
    }
  }
}

// Clusters carried from one piece of the sweep (pieces.h) into the next, where the piece's own
// clusters join the one carried into it, and where a row's end below its start, at a distance,
// makes a hit join the piece's own cluster that does not join the one carried.
TEST(ClusterColumns, PiecesCarryClustersAcross) {
  struct Case {
    const char* what;
    // The first piece's rows, all alike, then the next ones, of another sequence from
    // `other_from` on.
    std::int64_t start, end;
    std::vector<std::pair<std::int64_t, std::int64_t>> next;
    double distance;
    // No index reaches the default, so all the rows of `next` then stay in the first sequence.
    std::size_t other_from = SIZE_MAX;
  };
  // In the first case, at distance 2, the rows at 10, 20 and 30 lie inside 0 to 1000, and 995 to
  // 1002 stretches that cluster to 1002. The row at 2000 then stands alone, and 3000-3001 joins
  // 3001-3004. In the third case the rows from index 2 on are in the other sequence, so their
  // starts begin again at 5.
  const std::vector<Case> cases = {
      {"one long cluster takes the next piece's own clusters, then others follow",
       0,
       1000,
       {{10, 11}, {20, 21}, {30, 31}, {995, 1002}, {2000, 2001}, {3000, 3001}, {3001, 3004}},
       2},
      {"the next piece is taken whole", 0, 1000, {{10, 11}, {20, 21}, {30, 31}}, 2},
      {"the next piece is taken up to its sequence's end",
       0,
       1000,
       {{10, 11}, {20, 21}, {5, 6}, {7, 8}, {30, 31}},
       2,
       2},
      {"an end below its start, near the start of the piece's own cluster",
       0,
       20,
       {{20, 40}, {45, 17}, {60, 61}},
       3},
  };
  for (const Case& c : cases) {
    Hits hits;
    hits.sequence_names = {"c", "d"};
    // As many equal rows as a piece holds, so the rows of `next` begin the second piece. None of
    // those starts below these rows, and later row numbers lose ties, so sorting keeps that order.
    for (std::size_t row = 0; row < limits::kPieceHits; ++row) {
      hits.starts.push_back(c.start);
      hits.ends.push_back(c.end);
      hits.sequences.push_back(0);
    }
    for (std::size_t i = 0; i < c.next.size(); ++i) {
      hits.starts.push_back(c.next[i].first);
      hits.ends.push_back(c.next[i].second);
      hits.sequences.push_back(i >= c.other_from ? 1 : 0);
    }
    // Then rows of pieces of their own, to carry the numbers on.
    for (std::size_t row = 0; row < 2 * limits::kPieceHits; ++row) {
      // These rows lie 10 apart with lengths 1, 6 and 11 in turn. Row 2 runs from 10020 to 10031
      // and so overlaps row 3, which starts at 10030; the sweep therefore meets both single rows
      // and joined ones. They are in the second sequence, which sorts after the first.
      hits.starts.push_back(10000 + 10 * static_cast<std::int64_t>(row));
      hits.ends.push_back(hits.starts.back() + 1 + static_cast<std::int64_t>(row % 3) * 5);
      hits.sequences.push_back(1);
    }
    const Found expected = Reference(hits, c.distance);
    for (const int threads : {1, 4}) {
      Found found;
      ASSERT_FALSE(ClusterHits(hits, Joining(c.distance, Bounds::kClosed), threads, true, found));
      EXPECT_TRUE(found == expected) << c.what << ", " << threads << " threads";
    }
  }
}

// The codes of a categorical column come in any width; every width gives the same clusters.
TEST(ClusterColumns, CodesOfEveryWidth) {
  std::mt19937_64 random(5);
  Hits hits;
  hits.sequence_names = {"b", "a", "c"};
  hits.orientation_names = {"+", "-"};
  for (int row = 0; row < 5000; ++row) {
    hits.sequences.push_back(static_cast<std::int64_t>(random() % 3));
    hits.orientations.push_back(static_cast<std::int64_t>(random() % 2));
    hits.starts.push_back(static_cast<std::int64_t>(random() % 20000));
    // Reads the start pushed just before, so the start has to go in first.
    hits.ends.push_back(hits.starts.back() + static_cast<std::int64_t>(random() % 30));
  }
  const Found expected = Reference(hits, 4);
  // The value of `width` is not used; its type alone chooses the width of the copied codes. Codes
  // here are at most 2, so they fit even 8 bits.
  const auto narrowed = [](const std::vector<std::int64_t>& codes, auto width) {
    return std::vector<decltype(width)>(codes.begin(), codes.end());
  };
  const auto sequences8 = narrowed(hits.sequences, std::int8_t{});
  const auto orientations16 = narrowed(hits.orientations, std::int16_t{});
  const auto sequences32 = narrowed(hits.sequences, std::int32_t{});
  const auto orientations8 = narrowed(hits.orientations, std::int8_t{});
  // Each pair mixes two widths in one call. The entries are spans over the vectors above, which
  // have to outlive this list.
  const std::vector<std::pair<CodeColumn, CodeColumn>> widths = {
      {std::span<const std::int8_t>(sequences8), std::span<const std::int16_t>(orientations16)},
      {std::span<const std::int32_t>(sequences32), std::span<const std::int8_t>(orientations8)},
  };
  for (const auto& [sequences, orientations] : widths) {
    for (const int threads : {1, 3}) {
      HitColumns columns = hits.Columns();
      columns.sequences = sequences;
      columns.orientations = orientations;
      // Made anew for each thread count, so values left from an earlier run cannot pass for
      // results. The columns need the input's 5000 rows, as other sizes are refused.
      Found found{std::vector<std::int64_t>(5000),
                  std::vector<std::int64_t>(5000),
                  std::vector<std::int64_t>(5000),
                  {}};
      ASSERT_FALSE(ClusterColumns(columns, Joining(4, Bounds::kClosed), threads,
                                  {found.cluster, found.start, found.end}, &found.summaries));
      EXPECT_TRUE(found == expected) << threads << " threads";
    }
  }
}

TEST(ClusterColumns, ManySequencesAndOrientations) {
  // More pairs of names than rows: the groups present are numbered apart.
  Hits hits;
  // 300 sequences by 300 orientations make 90000 possible pairs for 500 rows, so nearly all pairs
  // are absent and most groups hold a single row.
  for (std::size_t n = 0; n < 300; ++n) {
    hits.sequence_names.push_back(Named('s', n));
    hits.orientation_names.push_back(Named('o', n));
  }
  std::mt19937_64 random(11);
  for (int row = 0; row < 500; ++row) {
    hits.sequences.push_back(static_cast<std::int64_t>(random() % 300));
    hits.orientations.push_back(static_cast<std::int64_t>(random() % 300));
    hits.starts.push_back(static_cast<std::int64_t>(random() % 100));
    hits.ends.push_back(hits.starts.back() + 10);
  }
  Found found;
  ASSERT_FALSE(ClusterHits(hits, Joining(0, Bounds::kClosed), 2, true, found));
  EXPECT_TRUE(found == Reference(hits, 0));
}

TEST(ClusterColumns, Errors) {
  struct Case {
    Hits hits;
    // The size of the result columns is set apart from the hits, so that a mismatch between the
    // two can be tested.
    std::size_t out_rows;
    ErrorKind kind;
    const char* message;
  };
  const Hits good{{0, 0}, {"c"}, {}, {}, {1, 2}, {3, 4}};
  Hits negative_end = good;
  negative_end.ends[1] = -4;
  // Copied from the case above, so row 1 has both a bad start and a bad end, and the message must
  // name the start.
  Hits negative_start = negative_end;
  negative_start.starts[1] = -2;
  Hits no_sequence = good;
  no_sequence.sequences[1] = -1;
  Hits unnamed_sequence = good;
  // There is one name, so code 1 points past the end of the names. That is reported as missing,
  // just as -1 is.
  unnamed_sequence.sequences[0] = 1;
  Hits no_orientation = good;
  // The codes have no names to point to, so row 0 is already at fault.
  no_orientation.orientations = {0, 0};
  Hits short_end = good;
  short_end.ends.pop_back();
  const std::vector<Case> cases = {
      {negative_end, 2, ErrorKind::kInput, "hitsweep: row 1: end '-4' is not an unsigned integer"},
      {negative_start, 2, ErrorKind::kInput,
       "hitsweep: row 1: start '-2' is not an unsigned integer"},
      {no_sequence, 2, ErrorKind::kInput, "hitsweep: row 1: sequence is missing"},
      {unnamed_sequence, 2, ErrorKind::kInput, "hitsweep: row 0: sequence is missing"},
      {no_orientation, 2, ErrorKind::kInput, "hitsweep: row 0: orientation is missing"},
      {short_end, 2, ErrorKind::kInput, "hitsweep: columns of 2 and 1 rows"},
      {good, 3, ErrorKind::kInput, "hitsweep: columns of 2 and 3 rows"},
  };
  for (const Case& c : cases) {
    // The message must not depend on how many threads look for the fault.
    for (const int threads : {1, 2}) {
      std::vector<std::int64_t> a(c.out_rows), b(c.out_rows), d(c.out_rows);
      // The summaries are left out here, as a caller may do without them.
      const Error error =
          ClusterColumns(c.hits.Columns(), Joining(0, Bounds::kClosed), threads, {a, b, d});
      EXPECT_EQ(error.kind, c.kind) << c.message;
      EXPECT_EQ(ErrorMessage(error), c.message);
    }
  }
}

// The first row at fault is named whichever thread meets it, and although the rows after it, of
// other threads, have had their codes written over where the codes lie in the results' room.
TEST(ClusterColumns, FirstRowAtFaultOnThreadsWithCodesInTheRoom) {
  const std::size_t rows = 4000;
  // 3998 is the highest row that can be used, because the second fault goes into the row after it.
  for (const std::size_t at : {std::size_t{5}, std::size_t{1999}, std::size_t{3998}}) {
    for (const bool missing_sequence : {false, true}) {
      // Room for three result columns one after the other. The sequence codes lie in the first
      // third, where the cluster numbers will be written.
      std::vector<std::int64_t> room(3 * rows, 0);
      std::vector<std::int64_t> starts(rows, 7), ends(rows, 9);
      const std::vector<std::string> names = {"a", "b"};
      for (std::size_t row = 0; row < rows; ++row) room[row] = static_cast<std::int64_t>(row % 2);
      // Each run has two faults of different kinds in neighbouring rows, and the earlier one must
      // be reported. Taking both orders shows that neither check wins by its kind alone.
      if (missing_sequence) {
        room[at] = -1;
        starts[at + 1] = -3;
      } else {
        starts[at] = -3;
        // The two names have codes 0 and 1, so 2 names no sequence.
        room[at + 1] = 2;
      }
      const HitColumns columns{
          std::span<const std::int64_t>(room.data(), rows), names, {}, {}, starts, ends};
      const std::string expected =
          "hitsweep: row " + std::to_string(at) +
          (missing_sequence ? ": sequence is missing" : ": start '-3' is not an unsigned integer");
      for (const int threads : {1, 4}) {
        // A run may write over the codes, so each thread count starts from a fresh copy.
        std::vector<std::int64_t> copy = room;
        HitColumns these = columns;
        // The input must point into the copy and not into `room`; otherwise codes and results
        // would not share memory and the test would lose its point.
        these.sequences = std::span<const std::int64_t>(copy.data(), rows);
        const RowClusters out{
            {copy.data(), rows}, {copy.data() + rows, rows}, {copy.data() + 2 * rows, rows}};
        EXPECT_EQ(ErrorMessage(ClusterColumns(these, Joining(0, Bounds::kClosed), threads, out)),
                  expected)
            << threads << " threads";
      }
    }
  }
}

// Summaries of the rows' numbers over clusters given by hand: the members in the command line's
// order (by start, equal starts in row order), on any number of threads.
TEST(SummariseColumns, MembersInTheCommandLinesOrderOnAnyThreads) {
  std::mt19937_64 random(3);
  const std::size_t rows = 20000, clusters = 700;
  std::vector<std::int64_t> cluster(rows), starts(rows);
  std::vector<std::string> texts(rows);
  std::vector<double> numbers(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    // Cluster numbers count from 1, as in the results of the clustering.
    cluster[row] = static_cast<std::int64_t>(1 + random() % clusters);
    // With 50 possible starts and some 28 rows to a cluster, equal starts are common, which puts
    // the order of rows within a start to the test.
    starts[row] = static_cast<std::int64_t>(random() % 50);
    texts[row] = std::to_string(row);
    // About one number in five is NAN, which stands for a missing value.
    numbers[row] = random() % 5 == 0 ? NAN : static_cast<double>(random() % 100);
  }
  // By cluster, then start, then row: each cluster's rows as collapse and first write them.
  std::vector<std::size_t> order(rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tuple(cluster[a], starts[a], a) < std::tuple(cluster[b], starts[b], b);
  });
  std::vector<std::string> collapsed(clusters);
  // A cluster without a single number keeps NAN as its sum, not 0.
  std::vector<double> sums(clusters, NAN);
  for (const std::size_t row : order) {
    const auto c = static_cast<std::size_t>(cluster[row]) - 1;
    // The comma goes before each text but a cluster's first. An empty result marks the first,
    // which works because no text here is empty.
    collapsed[c] += (collapsed[c].empty() ? "" : ",") + texts[row];
    // Missing numbers are skipped, as adding one would turn the whole sum into NAN. The first real
    // number replaces the NAN the sum began with.
    if (!std::isnan(numbers[row])) sums[c] = (std::isnan(sums[c]) ? 0 : sums[c]) + numbers[row];
  }
  // A column holds either texts or numbers, and the other member is left empty.
  const std::vector<SummaryColumn> columns = {{"row", texts, {}}, {"number", {}, numbers}};
  // Pairs name their column by its place counted from 1, so 1 is "row" and 2 is "number".
  const std::vector<SummaryPair> pairs = {
      {1, SummaryOperation::kCollapse}, {2, SummaryOperation::kSum}, {2, SummaryOperation::kCount}};
  for (const int threads : {1, 4}) {
    std::vector<SummaryResults> results;
    ASSERT_FALSE(SummariseColumns(cluster, starts, clusters, columns, pairs, threads, results));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].texts, collapsed);
    ASSERT_EQ(results[1].numbers.size(), clusters);
    for (std::size_t c = 0; c < clusters; ++c) {
      // NAN is not equal to itself, so two missing sums need a test of their own. Exact comparison
      // is sound for the rest, as the numbers are small whole ones and their sums carry no
      // rounding.
      EXPECT_TRUE(results[1].numbers[c] == sums[c] ||
                  (std::isnan(results[1].numbers[c]) && std::isnan(sums[c])))
          << c;
    }
    // The counts add up to all the rows, so rows whose number is missing are counted too.
    EXPECT_EQ(std::accumulate(results[2].counts.begin(), results[2].counts.end(), std::int64_t{0}),
              static_cast<std::int64_t>(rows));
  }
}

TEST(SummariseColumns, NamesTheFirstRowAtFaultWhateverTheClustersOrder) {
  // Row 1 is met first, in cluster 1; row 0, in cluster 2, is the one named.
  const std::vector<std::int64_t> cluster = {2, 1, 1, 2};
  // By start, cluster 1 runs through rows 1 and 2, and cluster 2 through rows 3 and 0, which makes
  // row 0 the last one in cluster order.
  const std::vector<std::int64_t> starts = {5, 1, 2, 3};
  const std::vector<std::string> texts = {"1e400", "x", ".", "4"};
  const std::vector<double> numbers = {1, 2, INFINITY, 4};
  struct Case {
    SummaryColumn column;
    const char* message;
  };
  // The text "x" in row 1 is no number either, yet row 0 must be named. In the last case
  // `subspan(1)` leaves three texts for four rows.
  const Case cases[] = {
      {{"score", texts, {}},
       "hitsweep: row 0: score '1e400' is out of the range of a 64-bit float"},
      {{"score", {}, numbers}, "hitsweep: row 2: score is 'inf', expected a number for mean"},
      {{"score", std::span(texts).subspan(1), {}}, "hitsweep: columns of 4 and 3 rows"},
  };
  for (const Case& c : cases) {
    for (const int threads : {1, 4}) {
      std::vector<SummaryResults> results;
      const Error error = SummariseColumns(cluster, starts, 2, {&c.column, 1},
                                           {{{1, SummaryOperation::kMean}}}, threads, results);
      EXPECT_EQ(error.kind, ErrorKind::kInput);
      EXPECT_EQ(ErrorMessage(error), c.message);
    }
  }
}

}  // namespace
}  // namespace hitsweep
