// Columns: hits held as columns in memory (a data frame's), clustered without text. The rows are
// grouped by their sequence and orientation codes, the groups put in walk order by the codes'
// names, each group sorted (sort.h) and swept by the join rule (join.h), so that the
// clusters, their numbers and their bounds are those the command line finds on the same hits.
// Other columns are summarised over the clusters by the command line's summaries (summary.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/joining.h"
#include "base/summary_pairs.h"

namespace hitsweep {

// A column of codes, signed integers of any width: a categorical column's codes are as narrow as
// its categories allow, and are read where they lie.
using CodeColumn = std::variant<std::span<const std::int8_t>, std::span<const std::int16_t>,
                                std::span<const std::int32_t>, std::span<const std::int64_t>>;

// The number of codes in `codes`.
inline std::size_t CodeCount(const CodeColumn& codes) {
  return std::visit([](auto column) { return column.size(); }, codes);
}

// The hits, one a row, every span of one length, the number of rows; none is written.
struct HitColumns {
  // Per row, the code of its sequence: an index into `sequence_names`.
  CodeColumn sequences;
  // The name of each sequence code. Names order the groups byte-wise; codes of equal names are one
  // sequence.
  std::span<const std::string> sequence_names;
  // Per row, the code of its orientation, an index into `orientation_names`; empty when every row
  // has the one orientation.
  CodeColumn orientations;
  std::span<const std::string> orientation_names;
  std::span<const std::int64_t> starts;
  std::span<const std::int64_t> ends;
  // The coordinates' bits are unsigned 64-bit numbers (a uint64 column's, read in place), so that
  // none is negative and they reach the command line's range; otherwise a negative one is refused.
  bool unsigned_coordinates = false;
};

// What is found for each row, one a row, every span as long as the columns: the number of the
// row's cluster (from 1, in walk order: by sequence, then orientation, then position) and the
// cluster's bounds (the start of its first member by start, the largest end of its members), in
// the bits of the coordinates (unsigned ones when `unsigned_coordinates`).
// When `cluster_end` begins where `cluster_start` ends, the two are also the room the rows are
// sorted in, sparing 16 bytes a row of memory.
struct RowClusters {
  std::span<std::int64_t> cluster;
  std::span<std::int64_t> cluster_start;
  std::span<std::int64_t> cluster_end;
};

// One cluster, for a table of them: its bounds (in the bits of the coordinates, as RowClusters'),
// its number of members, and the first of its members by start (whose sequence and orientation
// are the cluster's).
struct MergedCluster {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t count = 0;
  std::int64_t first_row = 0;

  friend bool operator==(const MergedCluster&, const MergedCluster&) = default;
};

// Clusters the rows of `columns` by `joining` (as the command line's DISTANCE joins) on `threads`
// threads (at least 1), filling `out`, and, when `summaries` is not null, setting it to one entry
// a cluster in number order. What is found does not depend on `threads`. Returns an error for
// columns of different lengths, or outputs of another length, (kInput), a code outside its
// names, a negative coordinate unless `unsigned_coordinates` (kInput, naming the first such row,
// counting from 0), more rows than a hit table holds (kTooLarge), and memory that runs out
// (kOutOfMemory); `out` is then of no use. Int64 codes may lie in the room of `out`, the
// sequences' in `out.cluster` and the orientations' in `out.cluster_start`, each row's read before
// anything is written over it.
Error ClusterColumns(const HitColumns& columns, const Joining& joining, int threads,
                     RowClusters out, std::vector<MergedCluster>* summaries = nullptr);

// A column of the rows to summarise, each span empty or one entry a row. `texts` are the rows'
// values as a file would hold them, "." for a missing one: the operations on texts take them, and
// the numeric operations read them when there are no `numbers`. `numbers` are the values of a
// column of numbers, NaN for a missing one, which the numeric operations take as they are.
struct SummaryColumn {
  std::string name;  // as messages name the column
  std::span<const std::string> texts;
  std::span<const double> numbers;
};

// The results of one (column, operation) pair, one entry a cluster in number order, in the
// vector of the operation's ResultKind (summary.h): the number (NaN where the command line writes
// "."), the count, or the text.
struct SummaryResults {
  std::vector<double> numbers;
  std::vector<std::int64_t> counts;
  std::vector<std::string> texts;
};

// Summarises `columns` over the clusters of the rows, as the command line's -c and -o do: the row
// `row` is in cluster `cluster[row]` (from 1 to `clusters`, as ClusterColumns numbers them), and
// a cluster's members are taken in the command line's order, by `starts`, equal starts in row
// order. `pairs` name the columns by their place in `columns`, from 1; a pair of a numeric
// operation needs texts or numbers of its column, one that takes texts its texts. Sets `results`,
// one a pair, on `threads` threads; they do not depend on `threads`. Returns an error for a value
// that a numeric operation cannot read (Error::RowNotANumber or RowOutOfRange, the first such row
// named, counting from 0) and for memory that runs out (kOutOfMemory).
Error SummariseColumns(std::span<const std::int64_t> cluster, std::span<const std::int64_t> starts,
                       std::size_t clusters, std::span<const SummaryColumn> columns,
                       std::span<const SummaryPair> pairs, int threads,
                       std::vector<SummaryResults>& results);

}  // namespace hitsweep
