// Alignment files: SAM, BAM and CRAM, read with htslib and turned into hit lines, one per mapped
// alignment, that the hit parser reads as it reads a hit file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/memory.h"
#include "base/settings.h"
#include "formats/bam_records.h"
#include "hits/text.h"

namespace hitsweep {

struct AlignmentOptions {
  // The threads that decode BAM records, in batches of whole records cut from the decompressed
  // data (on two or more, one of them fetches the next batch's data, and goes on doing so between
  // calls of Next), and htslib's, which decompress BGZF data and decode CRAM (SAM text is parsed
  // on the calling thread); the lines and the messages are the same for every number. At most
  // kMostAlignmentThreads of htslib's are started: each holds blocks of its own that no budget
  // counts.
  ThreadCount threads;
  // Each hit line's name is the alignment's BED6 line instead of its QNAME, through EncodeWord
  // with '%' escaped (so that DecodeWord gives it back), for the tsv that writes each hit as its
  // line: RNAME, START, END, NAME, MAPQ and the strand, tab-separated, as `bedtools bamtobed`
  // writes them, NAME being QNAME with "/1" added for the first read of a pair (flag 0x40) and
  // "/2" for the second (0x80).
  bool bed_lines_as_names = false;
  // The longest hit line given out: a longer one is a failure, "a record longer than the memory
  // limit allows", for a run that reads within a limit.
  std::size_t most_line_bytes = SIZE_MAX;
  // With bed_lines_as_names, for a shard: the BED6 line is followed by a tab and QNAME (before
  // EncodeWord), so that a gather finds both the line a tsv writes and the name the other forms
  // write (QNAME holds no whitespace, so the last tab is the one added).
  bool qname_after_bed_line = false;
  // The most bytes that the decode of BAM records holds at once: the records of a batch and their
  // lines not yet given out (a record longer than a batch is held whole all the same).
  std::size_t decode_bytes = SIZE_MAX;
};

// The most threads of htslib's a reader starts: past a few, decompression is no longer what a
// run waits for.
inline constexpr int kMostAlignmentThreads = 16;

// The two parts of a shard's name of an alignment (qname_after_bed_line), as EncodeWord wrote
// them: its BED6 line, and its QNAME.
std::string_view BedLineOfShardName(std::string_view name);
std::string_view QnameOfShardName(std::string_view name);

// What a reader has read so far (BAM records are decoded in batches, ahead of the lines given
// out: by the end, every kept alignment's line has been given out).
struct AlignmentCounts {
  std::uint64_t alignments = 0;  // records read
  std::uint64_t kept = 0;        // mapped alignments, made into hit lines
  std::uint64_t unmapped = 0;    // left out: flag 0x4, or no reference sequence or position
};

// Reads a SAM, BAM or CRAM file, plain or compressed (told apart by content, not by name), and
// gives out a hit line for every mapped alignment, in the file's order:
//   QNAME \t RNAME \t ORIENTATION \t START \t END \t MAPQ \n
// ORIENTATION is `-` when the alignment is reverse (flag 0x10) and `+` otherwise; START is the
// 0-based position and END the start plus the reference bases its CIGAR covers (M, D, N, = and
// X), so that an alignment that covers none (only insertions and clips) ends where it starts.
// Secondary, supplementary, duplicate and QC-failed alignments are kept; unmapped ones are left
// out and counted. So the lines are the six fields of `bedtools bamtobed` reordered, but for the
// name, which is QNAME as it is (bedtools adds /1 or /2 to a paired read's). CRAM is decoded
// without the bases, which spares it the reference sequence: no reference is needed.
//
// Failures come as an Error, "FILE: ..." (FILE as the path was given, "-" for standard input),
// never as htslib's own messages, which the reader turns off:
//   - "cannot open 'PATH': REASON"; "not a SAM, BAM or CRAM file (found FORMAT)", FORMAT as htslib
//     describes what it found ("unknown data" for a program or random bytes); "TOOL-compressed
//     input is not supported" for data compressed with xz, zstd or bzip2 (decompress_with set);
//   - "the BAM (CRAM, bgzip-compressed SAM) file ends without its end-of-file marker: it is
//     truncated" (checked before anything is given out when the file can be sought, at its end
//     otherwise; a CRAM stream is not checked);
//   - "cannot read the SAM (BAM, CRAM) header: ...";
//   - for a SAM record, "FILE:LINE: ..." (the line counted as the header's lines and then one a
//     record); for BAM and CRAM, "FILE: alignment N: ..." (N counting records from 1): a record
//     that cannot be parsed or decoded, data that ends inside a record, a name or a reference
//     sequence name that is empty or holds whitespace (which would split the hit line),
//     compressed data that ends early or is damaged; a SAM line that htslib refuses is told by
//     its first field at fault, as SamLineFault (sam_line.h) tells it, and an RNAME that the
//     header lacks (which htslib reads as none) as SamReferenceFault tells it;
//   - "cannot read 'PATH': REASON" when SAM text cannot be read;
//   - "out of memory" when the lines cannot be held within the budget.
class AlignmentReader {
 public:
  AlignmentReader();
  AlignmentReader(const AlignmentReader&) = delete;
  AlignmentReader& operator=(const AlignmentReader&) = delete;
  ~AlignmentReader();

  // Opens the file at `path` ("-" is standard input) and reads its header.
  bool Open(const std::string& path, const AlignmentOptions& options, Error& error);

  // Appends the hit lines of the next alignments to `out`, whole lines, as long as the lines
  // appended stay within `max_bytes` (a single line longer than that is appended alone). Returns
  // true when it appended a line; false at the end of the file, having appended nothing, or on a
  // failure, with `error` set (the lines before the failing record have been given out by then).
  bool Next(std::size_t max_bytes, HitLines& out, Error& error);

  const AlignmentCounts& counts() const { return counts_; }
  // True once every line has been given out and the file's end checked: the next Next returns
  // false with no error.
  bool done() const;

 private:
  struct Htslib;
  struct Batches;
  // The record that failed or the line it is on, as the start of a message.
  Error RecordError(std::string what) const;
  // Appends the line of the record read last to `out`; false when memory runs out.
  bool AppendLine(HitLines& out, Error& error);
  // Opens the file and finds its format: false, with `error` set, for one that is not read.
  bool OpenFile(const std::string& path, Error& error);
  bool ReadRecord(Error& error);
  // The next line of SAM text, in hts_->text: 0, -1 at the end, less on a failure to read.
  int ReadSamLine();
  bool ReadSamRecord(Error& error);
  // The failure of the SAM line read last: it could not be read (`unread`), or htslib refused it.
  Error SamLineError(bool unread) const;
  // Makes the hit line of the mapped record read last, in hts_->line.
  void MakeLine(std::string_view target, std::string_view name);
  // Checks, in a file that can be sought, that BGZF data (BAM, bgzip-compressed SAM) and CRAM end
  // with their end-of-file marker; in a stream, leaves the check to CheckEndMarker.
  bool CheckEndMarkerFirst(Error& error);
  bool CheckEndMarker(Error& error) const;
  // Why the compressed data under a record that failed cannot be read, or null when it can.
  const char* CompressedDataFault() const;

  // Ends a call of Next: keeps `failure` (when set) for every later call; true when the call gave
  // out lines (a failure is then told by the next call), else false with `error` set to the
  // failure kept, if any.
  bool EndOfNext(bool gave_lines, const Error& failure, Error& error);

  // Sets up the decode of BAM records in batches.
  void StartBatches(const AlignmentOptions& options);
  // Next for BAM: the lines of batches of records decoded on the threads.
  bool NextOfBatches(std::size_t max_bytes, HitLines& out, Error& error);
  // Gives out the decoded lines not yet given out, within `max_bytes` of `out` past `begin`; false
  // when some are left, or when memory runs out (`failure` then set).
  bool GiveOutLines(std::size_t max_bytes, std::size_t begin, HitLines& out, Error& failure);
  // Decodes the next batch of records; false, with `failure` set, when memory runs out.
  bool DecodeBatch(Error& failure);
  // The decompressed data read so that `bytes` of it lie past the records taken; false when memory
  // runs out.
  bool Fetch(std::size_t bytes, Error& failure);
  // Reads decompressed data into `block` past its `fetched` bytes until it holds `bytes` or the
  // data ends; false when memory runs out.
  bool ReadData(PageBlock& block, std::size_t& fetched, std::size_t bytes);
  // Fetches the next batch's data into the spare block: the data not yet taken, then `bytes` in
  // all; false when memory runs out.
  bool Prefetch(std::size_t bytes);
  // The failure of a BAM record that htslib refuses after reading to byte `end` of the fetched
  // data (past it when the data ended first).
  Error DamagedRecordError(std::size_t end);
  // The failure of the whole record at `at` for `fault`.
  Error RecordFaultError(RecordFault fault, const char* at, std::size_t end);

  std::unique_ptr<Htslib> hts_;
  std::unique_ptr<Batches> batches_;  // for BAM
  std::string name_;
  AlignmentCounts counts_;
  LineForm form_;
  std::uint64_t header_lines_ = 0;
  bool pending_ = false;  // a mapped record read but not yet given out
  bool end_ = false;
  bool failed_ = false;
  Error failure_;  // once failed_, what every later call tells
};

// The hit lines of every mapped alignment of the file at `path`, as one text. On failure returns
// false with `error` set as the reader sets it, or "larger than 1 TiB, more than can be read".
bool ReadAlignments(const std::string& path, const AlignmentOptions& options, InputText& text,
                    Error& error, AlignmentCounts* counts = nullptr);

}  // namespace hitsweep
