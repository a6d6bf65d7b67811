#include "scale/chunk_runs.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/memory.h"
#include "cluster/sort.h"
#include "formats/convert.h"
#include "input/chunked_input.h"
#include "read/hit_reader.h"

namespace hitsweep {

namespace {

bool IsOutOfMemory(const Error& error) { return error.kind == ErrorKind::kOutOfMemory; }

// Reads the chunks of one input into runs.
class ChunkReader {
 public:
  ChunkReader(const std::string& path, const Settings& settings, ChunkRuns& read)
      : path_(path),
        threads_(settings.threads.count),
        shard_(settings.shard),
        by_sequence_(settings.ignore_strand),
        memory_(settings.memory),
        reading_(settings.reading),
        converts_(settings.reading.format != InputFormat::kHits),
        spill_dir_(settings.temp_dir),
        read_(read) {}

  bool ReadAll(Error& error) {
    if (ReadChunks(error)) return true;
    if (records_failed_ && input_.bounded()) {
      // As for a file read whole: a failure to read the input comes first. Only where the rest is
      // bounded: a stream may never end, and the run must.
      Error reading;
      if (!input_.SkipRest(reading) || !input_.Finish(reading)) error = reading;
    }
    return false;
  }

 private:
  bool ReadChunks(Error& error) {
    ChunkedInput& input = input_;
    if (!input.Open(path_, error, converts_)) return false;
    std::size_t target = memory_.chunk_bytes;
    Chunk chunk;
    bool first = true;
    while (input.Next(target, memory_.record_bytes, chunk, error)) {
      if (first && input.done() && ReadWhole(chunk, error)) {
        if (read_.whole) break;
        // Sorted, but with too little left for its report: the report is made from the run.
        const bool written = WriteChunkRun(read_.table, chunk.offset, error);
        read_.table = HitTable{};
        if (!written) return false;
        break;
      }
      first = false;
      if (error && !IsOutOfMemory(error)) return false;
      error = {};
      if (!SpillChunk(std::move(chunk), target, error)) return false;
    }
    if (error) return false;
    // No text at all: no chunk, no run, and no spill file; the empty table is the whole input.
    if (!read_.whole && !read_.spill && !ReadWhole(chunk, error)) return false;
    if (!input.Finish(error)) return false;
    read_.text_bytes = input.text_bytes();
    read_.text_crc = input.text_crc();
    return true;
  }

  // The whole input in one chunk: read and sorted as a run without a limit reads it, and whole
  // when the room for its report is left (else the table is to be written as the one run). False,
  // with `error` saying why, when it is not of its form or does not fit (the chunk then left as
  // it was).
  bool ReadWhole(Chunk& chunk, Error& error) {
    HitTable& table = read_.table;
    if (!Parse(chunk, table, error)) return false;
    if (!SortGroups(table, threads_)) {
      // A converted chunk keeps its own text; the table's is the conversion.
      if (!converts_) chunk.text = std::move(table.text);
      table = HitTable{};
      error = Error::OutOfMemory("");
      return false;
    }
    // The report's blocks hold up to the room, and a line or a cluster past it: room twice over.
    read_.whole = MemoryBudgetLeft() / 2 >= memory_.held_lines_bytes;
    if (!read_.whole) return true;
    read_.hits = table.hits.size();
    read_.spill.reset();
    return true;
  }

  // Parses `chunk` into `table` (a text format's chunk converted first, the chunk's text kept),
  // with a failure's line counted through the whole text.
  bool Parse(Chunk& chunk, HitTable& table, Error& error) {
    // The first chunk holds at least the first record, and so the start a hint looks at.
    if (chunk.offset == 0) file_start_ = std::string(chunk.text.view().substr(0, kHintBytes));
    if (converts_) {
      InputText converted;
      if (ConvertText(chunk.text.view(), reading_, threads_, converted, error) &&
          ParseHits(std::move(converted), table, error, threads_, shard_, ValueRule::kAnyWord,
                    by_sequence_)) {
        return true;
      }
    } else if (ParseHits(std::move(chunk.text), table, error, threads_, shard_, ValueRule::kNumber,
                         by_sequence_)) {
      return true;
    } else if (!IsOutOfMemory(error) && error.line != 0) {
      read_.hint = FormatHint(file_start_);
    }
    if (!IsOutOfMemory(error)) {
      error.file = path_;
      error.line += chunk.lines;
      if (error.field_line != 0) error.field_line += chunk.lines;
      records_failed_ = true;
    }
    return false;
  }

  // Reads `chunk` into a run, or, when it does not fit, its two halves; `target` is lowered to
  // what fitted.
  bool SpillChunk(Chunk chunk, std::size_t& target, Error& error) {
    {
      HitTable table;
      if (Parse(chunk, table, error)) {
        if (SortGroups(table, threads_)) {
          if (!WriteChunkRun(table, chunk.offset, error)) return false;
          input_.GiveBack(std::move(table.text));
          return true;
        }
        if (!converts_) chunk.text = std::move(table.text);
        error = Error::OutOfMemory("");
      }
    }
    if (!IsOutOfMemory(error)) return false;
    Chunk second;
    if (!Halve(chunk, second, converts_)) {
      error = Error::OutOfMemory(path_);
      return false;
    }
    target = std::min(target, chunk.text.size());
    error = {};
    return SpillChunk(std::move(chunk), target, error) &&
           SpillChunk(std::move(second), target, error);
  }

  bool WriteChunkRun(const HitTable& table, std::uint64_t offset, Error& error) {
    // The spill file is made with the first run: an input that fits in one chunk never needs the
    // temporary directory.
    if (!read_.spill) {
      read_.spill = std::make_unique<SpillFile>();
      if (!read_.spill->Create(spill_dir_, error)) return false;
    }
    SortedRun run;
    if (!WriteRun(table, offset, *read_.spill, run, error)) return false;
    read_.runs.push_back(run);
    read_.hits += table.hits.size();
    return true;
  }

  // Cuts `chunk` at the record start (or line start, `by_lines`) nearest its middle, on either
  // side: the records after the cut go to `second`. The smaller side is copied, the larger kept in
  // its block. False when it holds one record, or there is no memory for the copy.
  static bool Halve(Chunk& chunk, Chunk& second, bool by_lines) {
    const char* const text = chunk.text.begin();
    const std::size_t size = chunk.text.size();
    const std::size_t middle = size / 2;
    const RecordScan scan =
        by_lines ? ScanLines(text, size, middle) : ScanRecords(text, size, middle);
    std::size_t cut = scan.before;
    if (cut == 0 || (scan.after < size && scan.after - middle < middle - cut)) cut = scan.after;
    if (cut == 0 || cut == size) return false;
    const std::uint64_t lines = LineEnds({text, cut}, text[cut]);
    PageBlock copy;
    if (!copy.Reserve(std::min(cut, size - cut) + InputText::kPadding)) return false;
    second.offset = chunk.offset + cut;
    second.lines = chunk.lines + lines;
    if (size - cut <= cut) {
      std::memcpy(copy.data(), text + cut, size - cut);
      second.text = InputText::Adopt(std::move(copy), size - cut);
      chunk.text.Truncate(cut);
    } else {
      std::memcpy(copy.data(), text, cut);
      PageBlock block = std::move(chunk.text).TakeBlock();
      std::memmove(block.data(), block.data() + cut, size - cut);
      block.Shrink(size - cut + InputText::kPadding);
      second.text = InputText::Adopt(std::move(block), size - cut);
      chunk.text = InputText::Adopt(std::move(copy), cut);
    }
    return true;
  }

  const std::string& path_;
  ChunkedInput input_;
  int threads_;
  Shard shard_;
  bool by_sequence_;
  const MemoryPlan& memory_;
  const ConvertOptions& reading_;
  bool converts_;  // a text format, converted chunk by chunk
  const std::string& spill_dir_;
  ChunkRuns& read_;
  bool records_failed_ = false;  // a record was not of its form
  std::string file_start_;       // the input's first bytes, for a hint at another format
};

}  // namespace

bool ReadChunkRuns(const std::string& path, const Settings& settings, ChunkRuns& read,
                   Error& error) {
  ChunkReader reader(path, settings, read);
  if (reader.ReadAll(error)) return true;
  if (IsOutOfMemory(error)) error.file = path;
  return false;
}

}  // namespace hitsweep
