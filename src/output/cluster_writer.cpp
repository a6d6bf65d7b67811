/*
 * Prints clusters in one output format and keeps the counts that the --stats text is made from. A
 * cluster comes whole through Write, or in steps that begin with Open and finish with End. Both
 * ways hand the writer's own tally to the Print functions and then reach ClusterCounts::Add, which
 * leaves the group count alone.
 */
#include "output/cluster_writer.h"

#include <algorithm>
#include <bit>

namespace hitsweep {

namespace {

constexpr std::string_view kNotePrefix = "hitsweep: ";

// The sizes of bin `k`, as the histogram labels them: "1", "2-3", "4-7", ...
std::string BinLabel(std::size_t k) {
  const std::uint64_t least = std::uint64_t{1} << k;
  if (k == 0) return "1";
  // Adding least - 1 avoids a shift by 64 in the last bin, where the sum is exactly the greatest
  // 64-bit value. Bin 2 gives 4 + 3, so "4-7".
  const std::uint64_t most = least + (least - 1);
  return std::to_string(least) + "-" + std::to_string(most);
}

// The bar of a bin of `count` clusters, the fullest holding `fullest`: its width in proportion,
// rounded down, and one '#' at least for a bin that is not empty.
std::size_t BarWidth(std::uint64_t count, std::uint64_t fullest) {
  if (count == 0) return 0;
  const double share = static_cast<double>(count) / static_cast<double>(fullest);
  // With a fullest bin of 100, a count of 50 gives 20, while a count of 1 gives 0.4, cut to 0 and
  // raised to 1.
  return std::max<std::size_t>(1, static_cast<std::size_t>(share * kStatsBarWidth));
}

void AppendNote(std::string& text, std::string_view what, std::uint64_t count) {
  text.append(kNotePrefix).append(what).append(": ").append(std::to_string(count)).append("\n");
}

void AppendPadded(std::string& text, const std::string& word, std::size_t width, bool right) {
  const std::size_t pad = width > word.size() ? width - word.size() : 0;
  if (right) text.append(pad, ' ');
  text.append(word);
  if (!right) text.append(pad, ' ');
}

}  // namespace

// The bin is the position of the highest set bit: 5 members is 101 in binary, width 3, so bin 2.
// The width is at most 64, which keeps the index below kBins.
void ClusterCounts::Add(std::uint64_t members) {
  hits += members;
  ++clusters;
  largest = std::max(largest, members);
  // Never empty (REQUIRES); were it, it would count in the first bin, not outside the bins.
  ++sizes[static_cast<std::size_t>(std::bit_width(members | 1) - 1)];
}

void ClusterCounts::Merge(const ClusterCounts& other) {
  hits += other.hits;
  groups += other.groups;
  clusters += other.clusters;
  largest = std::max(largest, other.largest);
  for (std::size_t k = 0; k < kBins; ++k) sizes[k] += other.sizes[k];
}

std::string StatsText(const ClusterCounts& counts) {
  std::string text;
  AppendNote(text, "hits read", counts.hits);
  AppendNote(text, "groups", counts.groups);
  AppendNote(text, "clusters", counts.clusters);
  AppendNote(text, "largest cluster", counts.largest);
  // Goes in before the line feed that AppendNote has just put at the end.
  text.insert(text.size() - 1, counts.largest == 1 ? " hit" : " hits");
  // Without clusters there are no bins, and bins - 1 below would wrap round.
  if (counts.clusters == 0) return text;
  const std::size_t bins = static_cast<std::size_t>(std::bit_width(counts.largest));
  const std::uint64_t fullest =
      *std::max_element(counts.sizes.begin(), counts.sizes.begin() + bins);
  // Labels never get shorter as k grows, so the last one sets the column.
  const std::size_t label_width = BinLabel(bins - 1).size();
  const std::size_t count_width = std::to_string(fullest).size();
  text.append(kNotePrefix).append("cluster sizes (hits: clusters):\n");
  for (std::size_t k = 0; k < bins; ++k) {
    text.append(kNotePrefix).append("  ");
    AppendPadded(text, BinLabel(k), label_width, false);
    text.append("  ");
    AppendPadded(text, std::to_string(counts.sizes[k]), count_width, true);
    const std::size_t bar = BarWidth(counts.sizes[k], fullest);
    if (bar != 0) text.append(" ").append(bar, '#');
    text.append("\n");
  }
  return text;
}

ClusterWriter::ClusterWriter(OutputFormat format, const TallyPlan& plan)
    : format_(format), tally_(format, plan) {}

bool ClusterWriter::Write(OutputBlock& out, const char* input, const Group& group,
                          const Cluster& cluster) {
  PrintCluster(format_, out, input, group, cluster, &tally_);
  // Checked before Add, so that a cluster with a fault stays out of the counts.
  if (tally_.fault()) return false;
  counts_.Add(cluster.members.size());
  return true;
}

void ClusterWriter::Open() {
  values_.Clear();
  tally_.Clear();
}

bool ClusterWriter::Take(const Group& group, const RecordText& record, std::uint64_t record_at) {
  if (wants_values()) values_.Take(record.value);
  return !tally_.active() || tally_.Take(group, record, record_at);
}

void ClusterWriter::Start(OutputBlock& out, const Group& group, const ClusterBounds& bounds,
                          std::uint64_t members) {
  PrintClusterStart(format_, out, group, bounds, members);
}

void ClusterWriter::Member(OutputBlock& out, const Group& group, const RecordText& record,
                           std::uint64_t number) {
  PrintMember(format_, out, group, record, number);
}

void ClusterWriter::End(OutputBlock& out, const Group& group, const ClusterBounds& bounds,
                        std::uint64_t members) {
  // The value range and the tally are read here, so the members must have been taken by now.
  PrintClusterEnd(format_, out, group, bounds, members, values_.texts(), &tally_);
  counts_.Add(members);
}

}  // namespace hitsweep
