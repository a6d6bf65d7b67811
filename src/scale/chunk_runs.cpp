#include "scale/chunk_runs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/checksum.h"
#include "base/memory.h"
#include "cluster/sort.h"
#include "formats/convert.h"
#include "formats/sam.h"
#include "input/chunked_input.h"
#include "output/cluster_tally.h"
#include "read/hit_reader.h"
#include "scale/read_whole.h"

namespace hitsweep {

namespace {

bool IsOutOfMemory(const Error& error) { return error.kind == ErrorKind::kOutOfMemory; }

// The start of the line that a chunk's first byte stands in, from the chunks before it (at most
// kHintLineBytes of it), so that a refused line is judged whole, as in a text read whole. A chunk
// cut in two is read again from its start: the head at its start is kept for it.
class LineHeads {
 public:
  // The head at `offset`: the start of the chunk last asked for, or of the one after the last
  // taken.
  std::string_view At(std::uint64_t offset) {
    if (offset != start_offset_) {
      start_offset_ = offset;
      start_head_ = next_head_;
    }
    return start_head_;
  }

  // The chunk of `text` at `offset` was read: the head at its end.
  void Took(std::uint64_t offset, std::string_view text) {
    const std::size_t last_end = text.find_last_of("\r\n");
    std::string head = last_end == std::string_view::npos ? std::string(At(offset)) : "";
    const std::string_view rest =
        last_end == std::string_view::npos ? text : text.substr(last_end + 1);
    head.append(rest.substr(0, kHintLineBytes - std::min(head.size(), kHintLineBytes)));
    next_head_ = std::move(head);
  }

 private:
  std::uint64_t start_offset_ = 0;
  std::string start_head_;
  std::string next_head_;
};

// Reads the chunks of one input into runs.
class ChunkReader {
 public:
  ChunkReader(const std::string& path, const Settings& settings, ChunkRuns& read)
      : path_(path),
        settings_(settings),
        threads_(settings.threads.count),
        shard_(settings.shard),
        memory_(settings.memory),
        reading_(settings.reading),
        converts_(settings.reading.kind() == InputKind::kConvertedText),
        alignments_(settings.reading.kind() == InputKind::kAlignments),
        spill_dir_(settings.temp_dir),
        read_(read),
        summary_{settings.summary,
                 settings.best,
                 {settings.reading.kind() != InputKind::kHitText, false}} {}

  bool ReadAll(Error& error) {
    if (alignments_) return ReadAlignmentChunks(error) && NoMemberFault(error);
    if (ReadChunks(error)) return NoMemberFault(error);
    if (records_failed_ && input_.bounded()) {
      // As for a file read whole: a failure to read the input comes first. Only where the rest is
      // bounded: a stream may never end, and the run must.
      Error reading;
      if (!input_.SkipRest(reading) || !input_.Finish(reading)) error = reading;
    }
    return false;
  }

 private:
  // Reads the chunks that `next(target, chunk, error)` gives until `done()`: an input of one
  // chunk whole, as a run without a limit reads it, and any other chunk by chunk into runs.
  template <typename NextChunk, typename Done>
  bool TakeChunks(NextChunk next, Done done, Error& error) {
    std::size_t target = memory_.chunk_bytes;
    Chunk chunk;
    bool first = true;
    while (next(target, chunk, error)) {
      if (first && done() && ReadWhole(chunk, error)) {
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
    // No input at all: no chunk, no run, and no spill file; the empty table is the whole input.
    return read_.whole || read_.spill || ReadWhole(chunk, error);
  }

  bool ReadChunks(Error& error) {
    ChunkedInput& input = input_;
    if (!input.Open(path_, error, converts_)) return false;
    // A shard's first line alone carries the text's CRC-32.
    if (shard_.count != 0) input.KeepChecksum(threads_);
    input.ReadOnThreads(threads_);
    const auto next = [&](std::size_t target, Chunk& chunk, Error& failure) {
      return input.Next(target, memory_.record_bytes, chunk, failure);
    };
    if (!TakeChunks(
            next, [&] { return input.done(); }, error))
      return false;
    if (!input.Finish(error)) return false;
    read_.text_bytes = input.text_bytes();
    read_.text_crc = input.text_crc();
    return true;
  }

  // ReadChunks for an alignment file: the chunks are its hit lines, as the reader gives them out.
  bool ReadAlignmentChunks(Error& error) {
    AlignmentReader reader;
    const AlignmentOptions options{ThreadCount(threads_), reading_.lines_as_names,
                                   memory_.record_bytes, shard_.count != 0, memory_.decode_bytes};
    if (!reader.Open(path_, options, error)) return false;
    const auto next = [&](std::size_t target, Chunk& chunk, Error& failure) {
      return NextAlignmentChunk(reader, target, chunk, failure);
    };
    if (!TakeChunks(
            next, [&] { return reader.done(); }, error))
      return false;
    read_.unmapped = reader.counts().unmapped;
    return true;
  }

  // The next chunk of hit lines from `reader`, about `target` bytes, its room no larger than its
  // lines; counts its size and CRC-32 into the text's.
  bool NextAlignmentChunk(AlignmentReader& reader, std::size_t target, Chunk& chunk, Error& error) {
    HitLines lines;
    // The room for the whole chunk at once: grown line by line, it would be copied over and
    // over once the budget refuses to double it.
    if (!lines.MakeRoom(target)) {
      error = Error::OutOfMemory(path_);
      return false;
    }
    if (!reader.Next(target, lines, error)) return false;
    chunk.text = std::move(lines).TakeText();
    chunk.text.Truncate(chunk.text.size());
    chunk.offset = read_.text_bytes;
    chunk.lines = lines_;
    const std::string_view text = chunk.text.view();
    read_.text_bytes += text.size();
    // Only a shard's first line carries the CRC-32.
    if (shard_.count != 0) read_.text_crc = Crc32(read_.text_crc, text);
    lines_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    return true;
  }

  // The whole input in one chunk: read and sorted as a run without a limit reads it, and whole
  // when the room for its report is left (else the table is to be written as the one run). False,
  // with `error` saying why, when it is not of its form or does not fit (the chunk then left as
  // it was).
  bool ReadWhole(Chunk& chunk, Error& error) {
    HitTable& table = read_.table;
    // On all the run's threads, not fewer: the report of a whole table is made on them too, and
    // needs more room on more; a chunk they cannot read leaves no room for that report.
    if (!ParseAndSortOn(threads_, chunk, table, error)) return false;
    // The report's blocks hold up to the room, and a line or a cluster past it: room twice over.
    read_.whole = MemoryBudgetLeft() / 2 >= memory_.held_lines_bytes;
    if (!read_.whole) return true;
    read_.hits = table.hits.size();
    read_.spill.reset();
    return true;
  }

  // Parses `chunk` into `table` and sorts its groups, on as many of the chunk threads as the
  // budget lets work at once: each thread reading apart holds room of its own for its hits, beside
  // the table they are laid out in, so a chunk that fits on one thread may not fit on many. Out of
  // memory, the chunk is tried again on half the threads, and the chunks after it start there,
  // before one thread is found short and the chunk must be cut. False with `error` set as Parse
  // sets it, or out of memory, the chunk then left as it was.
  bool ParseAndSort(Chunk& chunk, HitTable& table, Error& error) {
    for (;;) {
      if (ParseAndSortOn(chunk_threads_, chunk, table, error)) return true;
      if (!IsOutOfMemory(error) || chunk_threads_ == 1) return false;
      chunk_threads_ /= 2;
      error = {};
    }
  }

  bool ParseAndSortOn(int threads, Chunk& chunk, HitTable& table, Error& error) {
    if (!Parse(chunk, table, error, threads)) return false;
    if (SortGroups(table, threads)) return true;
    // A converted chunk keeps its own text; the table's is the conversion.
    if (!converts_) chunk.text = std::move(table.text);
    table = HitTable{};
    error = Error::OutOfMemory(path_);
    return false;
  }

  // Parses `chunk` into `table` on `threads` threads (a text format's chunk converted first, the
  // chunk's text kept), with a failure's line counted through the whole text. A header is only
  // its input's first line that is not skipped, so one in a chunk after the chunk of the first
  // record is malformed; the first record's place is kept by offset, so that a chunk read again,
  // whole or cut in two, is judged alike.
  bool Parse(Chunk& chunk, HitTable& table, Error& error, int threads) {
    // The first chunk holds at least the first record, and so the start a hint looks at.
    if (chunk.offset == 0) file_start_ = std::string(chunk.text.view().substr(0, kHintBytes));
    const bool hit_text = !converts_ && !alignments_;
    const std::string_view head = hit_text ? line_heads_.At(chunk.offset) : "";
    const TextParse how{threads, true, chunk.offset == 0, {path_, chunk.lines}, file_start_, head};
    TextLead lead;
    lead.after_first = first_record_ < chunk.offset;
    if (ParseInputText(settings_, chunk.text, how, lead, table, error)) {
      if (lead.first != SIZE_MAX)
        first_record_ = std::min(first_record_, chunk.offset + lead.first);
      if (lead.header_line != 0) {
        read_.header_line = chunk.lines + lead.header_line;
        read_.header = std::move(lead.header);
      }
      if (hit_text) line_heads_.Took(chunk.offset, table.text.view());
      return NoteMemberFault(table, converts_ ? chunk.text.view() : "", how.place);
    }
    if (!IsOutOfMemory(error)) records_failed_ = true;
    return false;
  }

  // Keeps the first fault of a member, in input order, that the summary cannot take, of `table`
  // (converted from `converted_from` for a text format) at `place`. Always true: the fault ends
  // the run once the input is read.
  bool NoteMemberFault(const HitTable& table, std::string_view converted_from,
                       const TextPlace& place) {
    if (member_fault_ || summary_.summary.empty()) return true;
    member_fault_ = FirstMemberError(table, summary_, threads_, reading_, converted_from, place);
    return true;
  }

  bool NoMemberFault(Error& error) {
    if (!member_fault_) return true;
    error = *member_fault_;
    return false;
  }

  // Reads `chunk` into a run, or, when it does not fit, its two halves; `target` is lowered to
  // what fitted.
  bool SpillChunk(Chunk chunk, std::size_t& target, Error& error) {
    {
      HitTable table;
      if (ParseAndSort(chunk, table, error)) {
        if (!WriteChunkRun(table, chunk.offset, error)) return false;
        // An alignment file's chunks are made by its reader, not in the input's room.
        if (!alignments_) input_.GiveBack(std::move(table.text));
        return true;
      }
    }
    if (!IsOutOfMemory(error)) return false;
    Chunk second;
    if (!Halve(chunk, second, converts_ || alignments_)) {
      error = Error::OutOfMemory(path_);
      return false;
    }
    target = std::min(target, chunk.text.size());
    error = {};
    return SpillChunk(std::move(chunk), target, error) &&
           SpillChunk(std::move(second), target, error);
  }

  bool WriteChunkRun(const HitTable& table, std::uint64_t offset, Error& error) {
    // A converted chunk's records lie in its conversion, which is not as long as the chunk: the
    // conversions are placed one after the other instead, so that hits of equal start keep the
    // input's order from one chunk to the next, as in a conversion of the whole text.
    if (converts_) {
      offset = converted_bytes_;
      converted_bytes_ += table.text.size();
    }
    // The spill file is made with the first run: an input that fits in one chunk never needs the
    // temporary directory.
    if (!read_.spill) {
      read_.spill = std::make_unique<SpillFile>();
      if (!read_.spill->Create(spill_dir_, error, path_)) return false;
    }
    SortedRun run;
    if (!WriteRun(table, offset, *read_.spill, run, error, threads_)) return false;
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
  const Settings& settings_;
  ChunkedInput input_;
  int threads_;
  // The threads a chunk is parsed and sorted on: fewer than the run's once a chunk did not fit on
  // them.
  int chunk_threads_ = threads_;
  Shard shard_;
  const MemoryPlan& memory_;
  const ConvertOptions& reading_;
  bool converts_;            // a text format, converted chunk by chunk
  bool alignments_;          // an alignment file, read as hit lines by its reader
  std::uint64_t lines_ = 0;  // the line ends of the alignment file's hit lines so far
  const std::string& spill_dir_;
  ChunkRuns& read_;
  // The first member of the input that the summary cannot take: the input is read to its end
  // first, so that a malformed record after it is the run's error, as when it is read whole.
  TallyPlan summary_;
  // The bytes of the conversions of the chunks written as runs so far.
  std::uint64_t converted_bytes_ = 0;
  std::optional<Error> member_fault_;
  bool records_failed_ = false;  // a record was not of its form
  std::string file_start_;       // the input's first bytes, for a hint at another format
  // Where the input's first record (or its header) begins, UINT64_MAX before one is read.
  std::uint64_t first_record_ = UINT64_MAX;
  LineHeads line_heads_;  // the refused line's start, when a chunk begins inside it
};

}  // namespace

bool ReadChunkRuns(const Settings& settings, ChunkRuns& read, Error& error) {
  ChunkReader reader(settings.hit_file(), settings, read);
  return reader.ReadAll(error);
}

}  // namespace hitsweep
