#include "sweep.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "look_ahead.h"
#include "record.h"
#include "report.h"
#include "sort.h"
#include "thresholds.h"

namespace hitsweep {

bool Overlap(std::uint64_t cluster_start, std::uint64_t cluster_end, std::uint64_t start,
             std::uint64_t end, double distance) {
  if (cluster_start <= end && start <= cluster_end) return true;
  const auto a = static_cast<double>(cluster_start);
  const auto b = static_cast<double>(cluster_end);
  const auto s = static_cast<double>(start);
  const auto e = static_cast<double>(end);
  return distance >= std::fabs(a - s) || distance >= std::fabs(a - e) ||
         distance >= std::fabs(b - e) || distance >= std::fabs(b - s);
}

namespace {

// Sorts one group (`unsorted` and `scratch` as for SortGroup), sweeps it into clusters and prints
// each cluster as it closes. Every cluster takes the next number: `cluster_number` is advanced
// once per cluster and is left at the number of the last one written. `following` are the hits
// that will be printed after this group's, only read to fetch their records ahead of time;
// `fetched` counts the hits from this group's first on whose records are on their way, and is
// left counting from the first of `following`.
void SweepGroup(const Group& group, std::span<Hit> unsorted, std::span<Hit> scratch,
                double distance, std::uint64_t& cluster_number, const char* input, Output& out,
                std::span<const Hit> following, std::size_t& fetched) {
  if (unsorted.empty()) return;
  const std::span<const Hit> hits = SortGroup(unsorted, scratch);
  // The texts of the hits lie all over the input; ask for them well before they are printed.
  if (RecordsDue(fetched, 0)) FetchRecords(input, hits, following, fetched);
  std::size_t first_member = 0;
  std::uint64_t cluster_start = hits[0].start;
  std::uint64_t cluster_end = EndOf(input, group, hits[0]);
  ++cluster_number;
  for (std::size_t i = 1; i < hits.size(); ++i) {
    if (RecordsDue(fetched, i)) FetchRecords(input, hits, following, fetched);
    const Hit& hit = hits[i];
    const std::uint64_t end = EndOf(input, group, hit);
    if (Overlap(cluster_start, cluster_end, hit.start, end, distance)) {
      if (end > cluster_end) cluster_end = end;
      continue;
    }
    PrintCluster(out, input, group, cluster_number, cluster_start, cluster_end,
                 hits.subspan(first_member, i - first_member));
    ++cluster_number;
    first_member = i;
    cluster_start = hit.start;
    cluster_end = end;
  }
  PrintCluster(out, input, group, cluster_number, cluster_start, cluster_end,
               hits.subspan(first_member));
  fetched = fetched > hits.size() ? fetched - hits.size() : 0;
}

}  // namespace

void ClusterGroups(HitTable& table, double distance, Output& out) {
  std::uint64_t cluster_number = 0;
  const char* const input = table.text.begin();
  std::size_t fetched = 0;
  std::string_view last_sequence;
  const std::size_t groups = table.group_count();
  for (std::size_t g = 0; g < groups; ++g) {
    // With one group per hit, the walk goes from place to place in the input.
    FetchAhead(g, ahead::kGroups, groups,
               [&](std::size_t k) { FetchGroupText(input, table.groups[k]); });
    const Group group = table.GroupAt(g);
    if (g == 0 || group.sequence != last_sequence) out.SequenceBegins(group.sequence);
    last_sequence = group.sequence;
    out.GroupBegins(group.count);
    if (out.error() != 0) return;
    const std::span<const Hit> following(table.hits.data() + group.first + group.count,
                                         table.hits.size() - group.first - group.count);
    SweepGroup(group, table.HitsOf(group), table.scratch, distance, cluster_number, input, out,
               following, fetched);
  }
}

}  // namespace hitsweep
