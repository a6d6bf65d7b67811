// Read whole: the read stage of a run without a memory limit. The hit file loaded whole (an
// alignment file through htslib, as hit lines of its mapped records), a text format's lines
// converted to hit lines, the records parsed into a table and every member checked against the
// summary, then each group sorted: the table a sweep takes. A run within a limit reads in chunks
// instead (chunk_runs.h), and one whose input fits in a chunk reads it as this stage does.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "hits/table.h"
#include "output/cluster_tally.h"

namespace hitsweep {

// What the run read of its input: the text's size and CRC-32 (of the hit lines made of an
// alignment file's records), the unmapped alignments left out, and a text format's header line
// skipped (its line, 0 for none, and its start).
struct InputRead {
  std::uint64_t text_bytes = 0;
  std::uint32_t text_crc = 0;
  std::uint64_t unmapped = 0;
  std::uint64_t header_line = 0;
  std::string header = {};
};

// True when the input is not the hit format itself: its members' lines are those of a text
// format, or an alignment's hit line.
bool ReadsTextFormat(const Settings& settings);

// What the tallies of the summary columns and the best member are made of, each holding at
// most the plan's summary_bytes of a cluster's members.
TallyPlan TallyPlanOf(const Settings& settings);

// Reads the hit file of `settings` into `table`, its groups sorted, and says in `read` what it
// read. False with `error` set, naming the hit file, when it cannot be read, is malformed, holds a
// member the summary cannot take, or memory runs out; a compressed input that is not read says
// with what (Error::decompress_with). REQUIRES: settings.gather is false.
bool ReadWhole(const Settings& settings, HitTable& table, InputRead& read, Error& error);

}  // namespace hitsweep
