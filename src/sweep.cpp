/*
 * Walks the groups of a hit table in order and merges each group's sorted hits into clusters,
 * printing a cluster once a hit fails to join it or the group ends. ClusterGroups keeps one
 * Sweeper for the whole walk, so cluster numbers run on from group to group. Only one cluster is
 * open at a time, held as two bounds and the index of its first member.
 */
#include "sweep.h"

#include <cmath>
#include <string_view>

#include "look_ahead.h"
#include "record_text.h"
#include "report.h"

namespace hitsweep {

bool Overlap(std::uint64_t cluster_start, std::uint64_t cluster_end, std::uint64_t start,
             std::uint64_t end, double distance) {
  // Compared as integers, so an overlap is found exactly even where a double would round the
  // coordinates, and whatever the distance.
  if (cluster_start <= end && start <= cluster_end) return true;
  const auto a = static_cast<double>(cluster_start);
  const auto b = static_cast<double>(cluster_end);
  const auto s = static_cast<double>(start);
  const auto e = static_cast<double>(end);
  // For a cluster 100-200 and a hit 205-300, |b - s| is 5: distance 5 joins them, 4 does not.
  // Comparisons with a NaN are false, so it joins nothing here.
  return distance >= std::fabs(a - s) || distance >= std::fabs(a - e) ||
         distance >= std::fabs(b - e) || distance >= std::fabs(b - s);
}

std::uint64_t FarEndOf(const char* input, const Group& group, const Hit& hit) {
  std::uint64_t end = 0;
  (void)ParseCoordinate(FindRecordText(input, group, hit).end, end);
  return end;
}

namespace {

// Sweeps the groups of one table into clusters, numbering them through the run.
class Sweeper {
 public:
  Sweeper(const HitTable& table, double distance, Output& out, OutputFormat format)
      : input_(table.text.begin()),
        distance_(distance),
        out_(out),
        format_(format),
        records_(table.text.begin()) {}

  // Sweeps `group`'s hits, sorted, printing each cluster as it closes. `following` are the hits
  // that will be printed after this group's, only read to fetch their records ahead.
  void Sweep(const Group& group, std::span<const Hit> hits, std::span<const Hit> following) {
    if (hits.empty()) return;
    std::size_t first_member = 0;
    // Called for each index in turn, before that hit's end is looked up, so that the fetching
    // keeps ahead of the reads.
    records_.Before(0, hits, following);
    std::uint64_t cluster_start = hits[0].start;
    std::uint64_t cluster_end = EndOf(input_, group, hits[0]);
    for (std::size_t i = 1; i < hits.size(); ++i) {
      records_.Before(i, hits, following);
      const Hit& hit = hits[i];
      const std::uint64_t end = EndOf(input_, group, hit);
      if (Overlap(cluster_start, cluster_end, hit.start, end, distance_)) {
        // A hit may end inside the cluster: after 100-500, a hit 120-200 leaves the end at 500.
        // The start needs no update, as sorted hits never start earlier.
        if (end > cluster_end) cluster_end = end;
        continue;
      }
      // Members are always consecutive: with first_member 2 and i 5, the cluster is hits 2, 3 and
      // 4.
      Print(group, cluster_start, cluster_end, hits.subspan(first_member, i - first_member));
      first_member = i;
      cluster_start = hit.start;
      cluster_end = end;
    }
    // No later hit closes the last cluster, so it is printed here.
    Print(group, cluster_start, cluster_end, hits.subspan(first_member));
    records_.Done(hits.size());
  }

 private:
  // Every cluster takes the next number.
  void Print(const Group& group, std::uint64_t start, std::uint64_t end,
             std::span<const Hit> members) {
    PrintCluster(format_, out_, input_, group, {++cluster_number_, start, end, members});
  }

  const char* input_;
  double distance_;
  Output& out_;
  OutputFormat format_;
  RecordFetcher records_;
  std::uint64_t cluster_number_ = 0;
};

}  // namespace

void ClusterGroups(const HitTable& table, double distance, Output& out, OutputFormat format) {
  const char* const input = table.text.begin();
  Sweeper sweeper(table, distance, out, format);
  std::string_view last_sequence;
  const std::size_t groups = table.group_count();
  for (std::size_t g = 0; g < groups; ++g) {
    // With one group per hit, the walk goes from place to place in the input.
    FetchAhead(g, ahead::kGroups, groups,
               [&](std::size_t k) { FetchGroupText(input, table.groups[k]); });
    const Group group = table.GroupAt(g);
    // Compares with the previous group only, so a sequence is announced once as long as its groups
    // are adjacent.
    if (g == 0 || group.sequence != last_sequence) out.SequenceBegins(group.sequence);
    last_sequence = group.sequence;
    // Checked between groups: a group already being swept is finished even if the output fails
    // meanwhile.
    if (out.error() != 0) return;
    // The hits past this group's own: with first 10, count 5 and 40 hits in all, the 25 from index
    // 15. It is empty when the group ends the table.
    const std::span<const Hit> following(table.hits.data() + group.first + group.count,
                                         table.hits.size() - group.first - group.count);
    sweeper.Sweep(group, table.HitsOf(group), following);
  }
}

}  // namespace hitsweep
