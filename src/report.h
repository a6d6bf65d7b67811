// The cluster report: each closed cluster written to the output in the run's output format.
#pragma once

#include <cstdint>
#include <span>

#include "output.h"
#include "output_format.h"
#include "record_text.h"
#include "table.h"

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

// Writes `cluster`, of `group`, whose records are in `input`, in `format`:
// - kReport: "Cluster: slcN SEQUENCE START..END", then a line per member (name, sequence,
//   orientation, value, start, end, tab-separated; the value as printf's %g writes it, the
//   coordinates without leading zeros), then an empty line;
// - kTsv: a line per member, its six fields as they were read and N, tab-separated;
// - kClusters: one line, "N SEQUENCE ORIENTATION START END HITS", tab-separated.
// - kShard: "C SEQUENCE ORIENTATION START END HITS", then "H NAME START END VALUE" for each
//   member, its texts as they were read, tab-separated: the form that --gather reads.
void PrintCluster(OutputFormat format, OutputBlock& out, const char* input, const Group& group,
                  const Cluster& cluster);

// The same, in three parts, for a cluster whose members are given by their texts (of `members`
// hits): what comes before the members, each member, what comes after them. The texts need no
// room after them.
void PrintClusterStart(OutputFormat format, OutputBlock& out, const Group& group,
                       const ClusterBounds& cluster, std::uint64_t members);
void PrintMember(OutputFormat format, OutputBlock& out, const Group& group,
                 const RecordText& record, std::uint64_t number);
void PrintClusterEnd(OutputFormat format, OutputBlock& out, const Group& group,
                     const ClusterBounds& cluster, std::uint64_t members);

}  // namespace hitsweep
