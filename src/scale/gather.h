// Gathering: the outputs of the shards of one run merged into what that run writes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "output/cluster_writer.h"
#include "output/output.h"

namespace hitsweep {

// Reads the settings' inputs ("-" is standard input), the outputs of all the shards of one run
// (hitsweep --shard I/N), given in any order, and writes to `out` what that one run of the whole
// input writes in the settings' format: "Read hit file" (unless quiet), the line of column names
// (with header), then the clusters of every sequence in walk order, numbered from 1, each
// sequence's progress line before its clusters. Before anything is written, refuses with `error`
// set a file that is not a shard's output, one cut short (when it can be read from its end), a
// shard of another run (another input, distance, options or number of shards) than the first
// file's, a shard given twice and a shard missing; a file found damaged later (a pipe's checksum,
// or clusters or hits out of the sweep's order, or a sequence of another shard, which no checksum
// vouches for) ends the gathering with `error` set, what was written then being incomplete.
// Returns false on any failure; on success `counts` holds what the clusters written add up to (as
// the run without shards counts them). Reads and holds output within the shares of the settings'
// memory plan.
bool GatherShards(const Settings& settings, Output& out, ClusterCounts& counts, Error& error);

}  // namespace hitsweep
