// The forms of the output: the report's blocks, or one of the tables.
#pragma once

namespace hitsweep {

// kReport: a block per cluster (a header, a line per hit, an empty line); kTsv: a line per hit,
// its six fields as they were read and its cluster's number; kLines: kTsv of a text format, a line
// per hit, the line it was read from and its cluster's number; kClusters: a line per cluster;
// kBed: a BED6 line per cluster; kBest: a line per cluster, its best member as read and its
// number; kShard: the clusters of a shard, for --gather.
enum class OutputFormat { kReport, kTsv, kLines, kClusters, kBed, kBest, kShard };

}  // namespace hitsweep
