// The one cluster writer of every road: the start of a cluster, its members, its end, in the
// run's output format, with the range of its members' values, its tally (summary columns, best
// member) and the counts of what it wrote (--stats). The sweep of a table, the stream sweep of
// merged runs, genome order within a limit and the gather all write through it, so that they
// write and count the same clusters the same way.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/output_format.h"
#include "hits/record_text.h"
#include "hits/table.h"
#include "output/cluster_tally.h"
#include "output/output.h"
#include "output/report.h"

namespace hitsweep {

// What a run's clusters add up to: the hits in them, the groups they were found in, how many
// there are, the largest's size, and how many there are of each size, in bins by powers of two
// (bin k: 2^k to 2^(k+1) - 1 hits). The counts of parts of a run add up to the run's.
struct ClusterCounts {
  static constexpr std::size_t kBins = 64;

  std::uint64_t hits = 0;
  std::uint64_t groups = 0;
  std::uint64_t clusters = 0;
  std::uint64_t largest = 0;
  std::array<std::uint64_t, kBins> sizes{};

  // Counts a cluster of `members` hits. REQUIRES: members > 0.
  void Add(std::uint64_t members);
  // Adds the counts of another part of the run.
  void Merge(const ClusterCounts& other);
  bool operator==(const ClusterCounts&) const = default;
};

// The lines of --stats for `counts`, each beginning "hitsweep: " and ending with a line feed: the
// hits read, the groups, the clusters, the largest cluster, then a line for each size bin from 1
// up to the largest's, its count and a bar of '#' scaled to the fullest bin (at most
// kStatsBarWidth; a bin that is not empty has at least one).
inline constexpr std::size_t kStatsBarWidth = 40;
std::string StatsText(const ClusterCounts& counts);

// Writes clusters in one format and counts them. One writer a thread; the counts of several are
// merged.
class ClusterWriter {
 public:
  ClusterWriter(OutputFormat format, const TallyPlan& plan);

  OutputFormat format() const { return format_; }
  ClusterTally& tally() { return tally_; }
  const ClusterTally& tally() const { return tally_; }
  const ClusterCounts& counts() const { return counts_; }
  ClusterCounts& counts() { return counts_; }

  // A whole cluster whose members are hits of a table, whose records are in `input` (see
  // PrintCluster). False, nothing written or counted, on a fault of a member (tally().fault()).
  // REQUIRES: cluster.members is not empty.
  bool Write(OutputBlock& out, const char* input, const Group& group, const Cluster& cluster);

  // A cluster given member by member. Open forgets the cluster before; Take takes a member into
  // the value range and the tally (false on the tally's fault, the member not taken); Start,
  // Member and End print the cluster's start, a member and its end (End counts the cluster).
  // A road may take the members before it prints the start (as the stream sweep does) or as it
  // prints them. REQUIRES: Open before the first member of each cluster is taken or its start
  // printed; End's `members` (> 0) the number of members the cluster has.
  void Open();
  bool Take(const Group& group, const RecordText& record, std::uint64_t record_at);
  // Takes a member's value into the range alone (for kClusters); false when it is not a number.
  bool TakeValue(std::string_view text) { return values_.Take(text); }
  bool wants_values() const { return format_ == OutputFormat::kClusters; }
  void Start(OutputBlock& out, const Group& group, const ClusterBounds& bounds,
             std::uint64_t members);
  void Member(OutputBlock& out, const Group& group, const RecordText& record, std::uint64_t number);
  void End(OutputBlock& out, const Group& group, const ClusterBounds& bounds,
           std::uint64_t members);

 private:
  OutputFormat format_;
  ValueRange values_;
  ClusterTally tally_;
  ClusterCounts counts_;
};

}  // namespace hitsweep
