// Decompressing gzip input: one member or many (bgzip, or gzip files joined with cat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/memory.h"

struct z_stream_s;

namespace hitsweep {

// True when `bytes` start with the gzip magic number.
bool IsGzip(std::string_view bytes);

// The tool that decompresses `bytes` ("xz", "zstd" or "bzip2") when they start with the whole
// magic number of a format that is not read, null otherwise. For bzip2 the magic runs on to the
// first block's (or the empty stream's end) marker, so that text starting "BZh9" is text.
const char* OtherCompression(std::string_view bytes);

// The framing of gzip members, read as gzip reads it: each member's header (magic number, deflate,
// no reserved flag; the FEXTRA, FNAME and FCOMMENT fields skipped; an FHCRC checked against the
// header), its trailer (the CRC-32 and the length, modulo 2^32, of its text) and, after a member,
// another member or the end, nothing else. The deflate data between a header and its trailer is
// the caller's to inflate, the text handed back. Bytes may come in pieces of any size, so that a
// file held whole and a file read as a stream are judged by this one piece of code, and their
// faults told in the same words: "corrupt or truncated gzip member at byte N" (N where the member
// begins) and "data after the last gzip member at byte N".
class GzipFraming {
 public:
  enum class Step {
    kMore,     // every byte given was taken: the framing goes on in the bytes that follow
    kDeflate,  // a member's deflate data begins right after the bytes taken
    kEnd,      // the last member ended where the bytes end
    kFailed,   // problem() tells what is wrong
  };

  // Reads framing from the front of `bytes`, of which `taken` are taken; `last` says that no
  // bytes follow them. The first bytes ever read must be a member's (the caller checked IsGzip).
  Step Read(std::string_view bytes, bool last, std::size_t& taken);

  // Between kDeflate and the next Read: the member's text, as it is inflated, then the end of its
  // deflate data, `bytes` long; or, when it cannot be inflated, DeflateFailed (kFailed follows).
  void AddText(const char* text, std::size_t size);
  void DeflateEnded(std::uint64_t bytes);
  void DeflateFailed();

  const std::string& problem() const { return problem_; }

 private:
  enum class State {
    kBetween,
    kFixed,
    kExtraLength,
    kExtra,
    kName,
    kComment,
    kHeaderCrc,
    kDeflate,
    kTrailer,
    kFailed
  };

  // Takes bytes of a field of `n` bytes into field_; true once it is whole.
  bool Collect(std::string_view bytes, std::size_t n, std::size_t& taken);
  // The state after a header field, from the flags.
  State AfterField(State done) const;
  Step Fail(std::string problem);
  Step Corrupt();
  Step DataAfter();

  State state_ = State::kBetween;
  bool first_ = true;
  unsigned char field_[10] = {};
  std::size_t field_size_ = 0;
  unsigned flags_ = 0;
  std::size_t extra_left_ = 0;
  std::uint32_t header_crc_ = 0;
  std::uint32_t text_crc_ = 0;
  std::uint32_t text_size_ = 0;
  std::uint64_t at_ = 0;         // compressed bytes read so far
  std::uint64_t member_at_ = 0;  // where the member being read began
  std::string problem_;
};

// A gzip file inflated as it is read, in pieces: the framing and its messages are GzipFraming's,
// the deflate data inflated by zlib, which stops and goes on at any byte.
class GzipStream {
 public:
  enum class Result { kText, kEnd, kFailed, kOutOfMemory };

  GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream();

  // Inflates the bytes of `in` (which it moves past what it took; `last` says that none follow
  // them) into `out`, at most `room` bytes, `produced` of them. Returns kText once it has
  // produced text or taken all of `in` (either may then be none), kEnd after the last member
  // (`produced` still counts), kFailed with problem() set, or kOutOfMemory.
  Result Inflate(std::string_view& in, bool last, char* out, std::size_t room,
                 std::size_t& produced);

  const std::string& problem() const { return framing_.problem(); }

 private:
  GzipFraming framing_;
  z_stream_s* stream_ = nullptr;
  bool in_deflate_ = false;
  std::uint64_t deflate_bytes_ = 0;
};

// Decompresses every member of `compressed`, in order, into `out` from its start, growing it
// as needed and leaving `room_after` bytes of room after the text, which may be at most
// `max_size` bytes long. Returns the size of the text on success. On failure returns false with
// `error` set, without a file, to what is wrong and where (kInput: "corrupt or truncated gzip
// member at byte N", "data after the last gzip member at byte N"; Error::OutOfMemory;
// Error::TooLarge); `out` then holds nothing of use. Members are framed and checked by
// GzipFraming. On several `threads`, a file of BGZF members (bgzip's: each says how long it is)
// has its members decompressed at once; the text and the errors are the same for every number of
// threads.
bool GunzipAll(std::string_view compressed, PageBlock& out, std::size_t room_after,
               std::size_t max_size, std::size_t& size, Error& error, int threads);

}  // namespace hitsweep
