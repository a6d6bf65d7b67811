// Chunk runs: a hit file read within a memory limit, a chunk at a time, each chunk's hits sorted
// into a run of a spill file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/convert.h"
#include "hits/table.h"
#include "read/shard.h"
#include "scale/runs.h"
#include "scale/spill.h"

namespace hitsweep {

// What reading within a limit gives: the whole table, sorted, when the input fitted in one
// chunk with twice ReportRoom() to spare for its report; else the sorted runs of its hits in a
// spill file.
struct ChunkRuns {
  bool whole = false;
  HitTable table;
  std::unique_ptr<SpillFile> spill;
  std::vector<SortedRun> runs;
  std::uint64_t hits = 0;
  // The input text: its size and CRC-32, for a shard's first line.
  std::uint64_t text_bytes = 0;
  std::uint32_t text_crc = 0;
};

// The longest record that a run within the memory limit reads (see SetMemoryBudget): a share of
// the limit, limits::kRecordShare.
std::size_t MostRecordBytes();

// The bytes of report text that a run within the memory budget holds at once: an eighth of the
// budget, and at most limits::kMostHeldLines.
std::size_t ReportRoom();

// Reads the hit file at `path` ("-" for standard input) in chunks of at most half the memory
// budget (see SetMemoryBudget) and at most limits::kMostChunk bytes, parses each on `threads`
// threads (taking only the records of `shard`), sorts its groups and writes them as a run to a
// spill file in `spill_dir`, made when the first run is written. A text format (`reading`) is read
// in chunks of whole lines, each converted before it is parsed (an input that fits in one chunk
// never touches the directory). A chunk that runs out of memory is cut
// in two at a record and each half read apart, and the chunks after it are no larger. On failure
// returns false with `error` set as ReadHitFile sets it, a line being counted through the whole
// text, or to the spill file's failure. As for ReadHitFile, a failure to read or decompress the
// rest of the input comes before a record at fault, but only for a regular file: a pipe or a
// device is not read past the record at fault, so that an endless one ends the run.
bool ReadChunkRuns(const std::string& path, int threads, Shard shard, const ConvertOptions& reading,
                   const std::string& spill_dir, ChunkRuns& read, Error& error);

}  // namespace hitsweep
