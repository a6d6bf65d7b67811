// Columns: hits held as columns in memory (a data frame's), clustered without text. The rows are
// grouped by their sequence and orientation codes, the groups put in walk order by the codes'
// names, each group sorted (sort.h) and swept by the joining test (overlap.h), so that the
// clusters, their numbers and their bounds are those the command line finds on the same hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace hitsweep {

// The hits, one a row, every span of one length, the number of rows; none is written.
struct HitColumns {
  // Per row, the code of its sequence: an index into `sequence_names`.
  std::span<const std::int64_t> sequences;
  // The name of each sequence code. Names order the groups byte-wise; codes of equal names are one
  // sequence.
  std::span<const std::string> sequence_names;
  // Per row, the code of its orientation, an index into `orientation_names`; empty when every row
  // has the one orientation.
  std::span<const std::int64_t> orientations;
  std::span<const std::string> orientation_names;
  std::span<const std::int64_t> starts;
  std::span<const std::int64_t> ends;
};

// What is found for each row, one a row, every span as long as the columns: the number of the
// row's cluster (from 1, in walk order: by sequence, then orientation, then position) and the
// cluster's bounds (the start of its first member by start, the largest end of its members).
// When `cluster_end` begins where `cluster_start` ends, the two are also the room the rows are
// sorted in, sparing 16 bytes a row of memory.
struct RowClusters {
  std::span<std::int64_t> cluster;
  std::span<std::int64_t> cluster_start;
  std::span<std::int64_t> cluster_end;
};

// One cluster, for a table of them: its bounds, its number of members, and the first of its
// members by start (whose sequence and orientation are the cluster's).
struct MergedCluster {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t count = 0;
  std::int64_t first_row = 0;

  friend bool operator==(const MergedCluster&, const MergedCluster&) = default;
};

// Clusters the rows of `columns` at `distance` (as the command line's DISTANCE) on `threads`
// threads (at least 1), filling `out`, and, when `summaries` is not null, setting it to one entry
// a cluster in number order. What is found does not depend on `threads`. Returns an error for
// columns of different lengths, or outputs of another length, (kInput), a code outside its
// names, a negative coordinate (kInput, naming the first such row, counting from 0), more rows
// than a hit table holds (kTooLarge), and memory that runs out (kOutOfMemory); `out` is then of
// no use. The codes may lie in the room of `out`, the sequences' in `out.cluster` and the
// orientations' in `out.cluster_start`, each row's read before anything is written over it.
Error ClusterColumns(const HitColumns& columns, double distance, int threads, RowClusters out,
                     std::vector<MergedCluster>* summaries = nullptr);

}  // namespace hitsweep
