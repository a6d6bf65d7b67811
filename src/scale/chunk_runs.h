// Chunk runs: a hit file read within a memory limit, a chunk at a time, each chunk's hits sorted
// into a run of a spill file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "hits/table.h"
#include "scale/runs.h"
#include "scale/spill.h"

namespace hitsweep {

// What reading within a limit gives: the whole table, sorted, when the input fitted in one
// chunk with twice the plan's held_lines_bytes to spare for its report; else the sorted runs of
// its hits in a spill file.
struct ChunkRuns {
  bool whole = false;
  HitTable table;
  std::unique_ptr<SpillFile> spill;
  std::vector<SortedRun> runs;
  std::uint64_t hits = 0;
  // The input text: its size and, for a shard (whose first line carries it), its CRC-32.
  std::uint64_t text_bytes = 0;
  std::uint32_t text_crc = 0;
  // The unmapped alignments of an alignment file, left out.
  std::uint64_t unmapped = 0;
  // A text format's header line, skipped: its line (0 for none) and its start, as ConvertText
  // gives them (TextLead).
  std::uint64_t header_line = 0;
  std::string header;
};

// Reads the settings' hit file ("-" for standard input) in chunks of at most the plan's
// chunk_bytes, records of at most its record_bytes, parses each on the settings' threads (taking
// only the records of their shard), sorts its groups and writes them as a run to a spill file in
// their temporary directory, made when the first run is written. A text format (the settings'
// reading) is read in chunks of whole lines, each converted before it is parsed (an input that
// fits in one chunk never touches the directory). A chunk that runs out of memory is read again
// on half the threads, the chunks after it on no more; one that runs out on one thread is cut
// in two at a record and each half read apart, and the chunks after it are no larger. On failure
// returns false with `error` set as ReadHitFile sets it, a line being counted through the whole
// text, or to the spill file's failure; memory that runs out, wherever it does (the input, the
// parse, the sort or the spill file, made for the runs of the hit file), names the hit file. As for
// ReadHitFile, a failure to read or decompress the rest of the input comes before a record at
// fault, but only for a regular file: a pipe or a device is not read past the record at fault, so
// that an endless one ends the run. An alignment file (SAM, BAM, CRAM) is read through
// AlignmentReader, a chunk being its hit lines, and the text whose size and CRC-32 are given is
// those lines.
bool ReadChunkRuns(const Settings& settings, ChunkRuns& read, Error& error);

}  // namespace hitsweep
