// Chunked input: a hit file read as a stream, in chunks of whole records, for a run that does
// not hold the whole file (gzip inflated as it is read).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/memory.h"
#include "hits/text.h"
#include "input/gzip.h"

namespace hitsweep {

// A part of the input's text: whole records (or, for the last, all that is left), as an
// InputText of its own, and what came before it.
struct Chunk {
  InputText text;
  std::uint64_t offset = 0;  // bytes of text before the chunk
  std::uint64_t lines = 0;   // line ends before the chunk
};

// What one scan of `text[0, size)`, which begins with a record, finds of the records that begin
// in it: a record begins at a word start whose number, counting from 0, is a multiple of six, and
// the first at the text's start, before any space that precedes its first word.
// The text must have 64 readable bytes after `size`.
struct RecordScan {
  std::size_t last = 0;    // where the last record begins (0 when only the first does)
  std::size_t before = 0;  // where the last record that begins at or before `middle` begins
  std::size_t after = 0;   // where the first record that begins after `middle` begins, or `size`
  // Where the first record longer than `most` bytes begins, or SIZE_MAX; the last record, which
  // may go on past `size`, is not counted.
  std::size_t too_long = SIZE_MAX;
};
RecordScan ScanRecords(const char* text, std::size_t size, std::size_t middle = 0,
                       std::size_t most = SIZE_MAX);

// ScanRecords(text, size, 0, most), on up to `threads` threads: a text of limits::kScanPiece bytes
// or more is cut in pieces of that size, whose words are counted apart before their records are
// found. The same scan for every thread count.
RecordScan ScanRecordsOnThreads(const char* text, std::size_t size, std::size_t most, int threads);

// ScanRecords for a text format, whose records are lines: a record begins at the text's start and
// after each line end (a line feed, a CRLF pair or a carriage return alone, as LineWalker has
// them; one that ends the text may be half a pair, and no record begins after it).
RecordScan ScanLines(const char* text, std::size_t size, std::size_t middle = 0,
                     std::size_t most = SIZE_MAX);

// ScanRecords(text, size).last.
std::size_t LastRecordStart(const char* text, std::size_t size);

// The line ends of `text`: line feeds, and carriage returns not followed by one (`next` is the
// byte after the text, or 0 at its end).
std::uint64_t LineEnds(std::string_view text, char next);
// LineEnds on up to `threads` threads, in pieces of limits::kScanPiece bytes; the same count.
std::uint64_t LineEndsOnThreads(std::string_view text, char next, int threads);

// The text of a hit file, given out in chunks that each begin with a record (six words each, the
// words counted from the text's start). Reads regular files, pipes and devices alike; text that
// starts with the gzip magic number is inflated, member after member. The messages are those of
// LoadFile for the same failures.
class ChunkedInput {
 public:
  ChunkedInput();
  ChunkedInput(const ChunkedInput&) = delete;
  ChunkedInput& operator=(const ChunkedInput&) = delete;
  ~ChunkedInput();

  // Opens the file at `path` ("-" is standard input, read from where its descriptor stands).
  // With `by_lines`, the records are the lines of a text format: chunks are cut at line ends.
  bool Open(const std::string& path, Error& error, bool by_lines = false);

  // The next chunk: at least `bytes` bytes of text where the input has them, cut before the
  // last record that begins in them (a record longer than all of them is taken whole: the
  // chunk grows to hold it). The last chunk holds all that is left. Returns false at the end of
  // the text, or with `error` set: a record longer than `most_record` bytes, wherever it is, is
  // "FILE:LINE: a record longer than the memory limit allows" (the records before it are given
  // out first), and the chunk with its rest takes at most 1.5 times the larger of `bytes` and
  // `most_record` + 1.
  bool Next(std::size_t bytes, std::size_t most_record, Chunk& chunk, Error& error);

  // Takes back the text of a chunk that is done with, whose room the next chunk may use: room
  // whose pages the system has backed already costs less than fresh room.
  void GiveBack(InputText text);

  // True once the last chunk has been given out.
  bool done() const { return text_end_ && pending_size_ == 0; }

  // True when the input has an end known at the start: a regular file.
  bool bounded() const { return regular_; }

  // Reads the rest of the input and lets it go: a failure to read it or to decompress it comes
  // before a failure found in the chunks given out so far, as it does for a file read whole.
  bool SkipRest(Error& error);

  // After the last chunk: a regular file must have kept its size and time while it was read.
  bool Finish(Error& error);

  // From here on, keeps the CRC-32 of the text given out, each chunk's computed on `threads`
  // threads; a run that does not ask pays nothing for it.
  void KeepChecksum(int threads) { crc_threads_ = threads; }
  // From here on, reads a regular file's text on `threads` threads, in pieces of
  // limits::kChunkReadPiece bytes, and finds where each chunk ends, and its lines, on as many.
  void ReadOnThreads(int threads) { read_threads_ = threads; }

  // The text given out so far: its size, and its CRC-32 (0 unless KeepChecksum was called before
  // the first chunk).
  std::uint64_t text_bytes() const { return given_; }
  std::uint32_t text_crc() const { return crc_; }

 private:
  // Reads up to `room` bytes of text to `to`; 0 at the end of the text.
  bool ReadText(char* to, std::size_t room, std::size_t& got, Error& error);
  // Reads raw bytes of the file to `to`.
  bool ReadRaw(char* to, std::size_t room, std::size_t& got, Error& error);
  bool Inflate(char* to, std::size_t room, std::size_t& got, Error& error);
  bool Refill(Error& error);
  // Room for `bytes` in pending_, the text left over kept.
  bool MakeRoom(std::size_t bytes);
  // Hands out the first `cut` bytes of pending_ as `chunk`, keeping the rest.
  bool GiveOut(std::size_t cut, Chunk& chunk);
  bool RecordTooLong(std::size_t start, Error& error) const;

  std::string name_;
  bool by_lines_ = false;
  int fd_ = -1;
  bool regular_ = false;
  struct stat before_ {};
  std::uint64_t raw_expected_ = 0;
  std::uint64_t raw_read_ = 0;
  bool raw_end_ = false;
  // Bytes read ahead of the text: the first bytes, which tell the compression, and all of the
  // compressed input as it comes.
  PageBlock raw_;
  std::size_t raw_begin_ = 0;
  std::size_t raw_end_at_ = 0;
  std::unique_ptr<GzipStream> inflater_;
  bool text_end_ = false;
  // The text read and not yet given out; it begins with a record.
  PageBlock pending_;
  PageBlock spare_;  // the room of a chunk given back
  std::size_t pending_size_ = 0;
  std::uint64_t given_ = 0;
  std::uint64_t lines_ = 0;
  std::uint32_t crc_ = 0;
  int crc_threads_ = 0;  // 0: no CRC-32 kept
  int read_threads_ = 1;
};

}  // namespace hitsweep
