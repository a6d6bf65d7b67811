// The cluster report: each closed cluster written to the output in the run's output format.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/output_format.h"
#include "hits/record_text.h"
#include "hits/table.h"
#include "output/cluster_tally.h"
#include "output/output.h"

namespace hitsweep {

// A closed cluster of one group: its number in the run, its bounds (the first member's start and
// the largest end among the members) and its members, in the order they joined (not empty).
struct Cluster {
  std::uint64_t number;
  std::uint64_t start;
  std::uint64_t end;
  std::span<const Hit> members;
};

// A cluster's number and bounds.
struct ClusterBounds {
  std::uint64_t number;
  std::uint64_t start;
  std::uint64_t end;
};

// The least and the greatest value of a cluster's members, compared as numbers, each as its text
// was read; of equal values (1 and 1.0, 0 and -0), the first member's.
struct ValueTexts {
  std::string_view least;
  std::string_view greatest;
};

// ValueTexts built member by member, for members whose texts do not outlast them (it keeps
// copies).
class ValueRange {
 public:
  // Takes the next member's value. False, leaving the range as it was, when it is not a number (a
  // text format's "." score): the range is that of the members' numbers, empty when none has one.
  bool Take(std::string_view text);
  void Clear() { any_ = false; }
  ValueTexts texts() const { return any_ ? ValueTexts{least_text_, greatest_text_} : ValueTexts{}; }

 private:
  bool any_ = false;
  double least_ = 0;
  double greatest_ = 0;
  std::string least_text_;
  std::string greatest_text_;
};

// Writes the line of column names that `format` begins with under --header (its row's) to `out`
// as a block of its own, when there is one, with the names of the `summary` columns (see
// SummaryHeader) before its line feed.
void WriteHeader(OutputFormat format, Output& out, const std::vector<SummaryPair>& summary = {});

// Writes `cluster`, of `group`, whose records are in `input`, in `format`:
// - kReport: "Cluster: slcN SEQUENCE START..END", then a line per member (name, sequence,
//   orientation, value, start, end, tab-separated; the value as printf's %g writes it, the
//   coordinates without leading zeros), then an empty line;
// - kTsv: a line per member, its six fields as they were read and N, tab-separated;
// - kLines: a line per member, the text format's line that its name holds (see ConvertOptions)
//   and N, tab-separated;
// - kClusters: one line, "N SEQUENCE ORIENTATION START END HITS LEAST GREATEST", tab-separated,
//   LEAST and GREATEST being the members' ValueTexts;
// - kBed: one line, "SEQUENCE START END slcN HITS STRAND", tab-separated, STRAND being the
//   orientation when it is + or -, else ".";
// - kBest: one line, the member that `tally` found best (see ClusterTally) and N;
// - kShard: a cluster line, then a line for each member, its texts as they were read: the form
//   that --gather reads (see shard_form.h).
// The clusters and bed lines end with `tally`'s summary columns. With an active `tally` every
// member is taken into it first (after Clear); on a fault nothing is written, and the fault is
// the tally's.
void PrintCluster(OutputFormat format, OutputBlock& out, const char* input, const Group& group,
                  const Cluster& cluster, ClusterTally* tally = nullptr);

// The same, in three parts, for a cluster whose members are given by their texts (of `members`
// hits): what comes before the members, each member, what comes after them (with the range of
// the members' values, which only kClusters writes, and the `tally` that took the members, for
// the summary columns and the best member). The texts need no room after them.
void PrintClusterStart(OutputFormat format, OutputBlock& out, const Group& group,
                       const ClusterBounds& cluster, std::uint64_t members);
void PrintMember(OutputFormat format, OutputBlock& out, const Group& group,
                 const RecordText& record, std::uint64_t number);
void PrintClusterEnd(OutputFormat format, OutputBlock& out, const Group& group,
                     const ClusterBounds& cluster, std::uint64_t members, ValueTexts values,
                     ClusterTally* tally = nullptr);

}  // namespace hitsweep
