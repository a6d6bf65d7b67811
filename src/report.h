// The cluster report: each closed cluster written to the output in the run's output format.
#pragma once

#include <cstdint>
#include <span>

#include "output.h"
#include "output_format.h"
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

// Writes `cluster`, of `group`, whose records are in `input`, in `format`:
// - kReport: "Cluster: slcN SEQUENCE START..END", then a line per member (name, sequence,
//   orientation, value, start, end, tab-separated; the value as printf's %g writes it, the
//   coordinates without leading zeros), then an empty line;
// - kTsv: a line per member, its six fields as they were read and N, tab-separated;
// - kClusters: one line, "N SEQUENCE ORIENTATION START END HITS", tab-separated.
void PrintCluster(OutputFormat format, OutputBlock& out, const char* input, const Group& group,
                  const Cluster& cluster);

}  // namespace hitsweep
