// Run settings: the settings of a run, made once from its command line and the machine it runs on.
#pragma once

#include <cstdint>
#include <optional>

#include "base/settings.h"
#include "tool/command_line.h"

namespace hitsweep {

// The settings of the run that `line` asks for, on a machine with `cores` cores for the process
// to run on and `backed` bytes of memory that it can back (null when unknown), for a hit file of
// `input_bytes` bytes (null when unknown): -t 0 runs on the threads AutoThreads gives; the budget
// is --max-memory, or what the machine backs when that is less, so that a run that needs more than
// the machine has ends with "out of memory" before the system would kill it; spill files go to
// --temp-dir, else $TMPDIR, else /tmp; a shard writes its own form, which a gather reads (a gather
// writes the form asked for, whatever --shard says); the tsv of a text format (-i) writes each hit
// as its line (kLines), its records named by their lines; -f bed is in genome order, as with
// --genome-order (a shard given -f bed is made in it, and a gather of -f bed needs shards made so);
// hits are joined on the bounds of the input's format: closed for hits, half-open for the rest.
Settings SettingsOf(const CommandLine& line, int cores, std::optional<std::uint64_t> backed,
                    std::optional<std::uint64_t> input_bytes = std::nullopt);

// SettingsOf for this process and machine. Also sets the process-wide budget of blocks
// (SetMemoryBudget) from the plan, here where the settings are made and nowhere else: every
// block of every stage is checked against it as it grows, down to the reader's and the sort's,
// which the plan handed down to each would have to reach.
Settings MakeSettings(const CommandLine& line);

}  // namespace hitsweep
