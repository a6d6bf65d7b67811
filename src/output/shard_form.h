// The shard form: what `hitsweep --shard I/N` writes and `--gather` reads, written and read here
// alone, so that the writer and the reader cannot drift apart. Fields are tab-separated, lines end
// with a line feed:
//
//   #hitsweep-shard I/N distance=D input=BYTES:CRC   the header: which run and shard it is,
//                                       [options=O]  the options that change the clusters
//                                                    (ignore-strand, genome-order, or both
//                                                    joined by a comma), unless none, and
//                                         [format=F]  the text format read, unless hits
//   C SEQUENCE ORIENTATION START END HITS            a cluster, followed by its HITS members,
//   H NAME START END VALUE                           each one's texts as they were read (for a
//   H NAME ORIENTATION START END VALUE               text format, NAME is the hit's line; the
//                                                    orientation too with ignore-strand)
//   #end CLUSTERS HITS crc=CRC                       the trailer
//
// The clusters come in the order of the sweep: by sequence, then orientation, then start (with
// genome-order: by sequence, then start, then orientation), byte-wise, and every sequence is one
// of the shard's own (ShardOf); a cluster's members come by start, the first at the cluster's
// start, and the cluster ends at the largest end among them. The trailer counts the clusters and
// the hits before it and carries the CRC-32 of every byte before it (the header's included), as 8
// hexadecimal digits, so that an output cut short, grown or changed in any byte is told from a
// whole one. Older versions wrote the trailer without its checksum ("#end CLUSTERS HITS"); the
// reader tells such an output apart, and refuses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/memory.h"
#include "hits/record_text.h"
#include "output/output.h"
#include "read/shard.h"

namespace hitsweep {

// What identifies a shard's run: its shard, the distance (as C's %a writes it, which is exact),
// and the input text, by its size and CRC-32.
struct ShardHeader {
  Shard shard;
  std::string distance;
  std::uint64_t input_bytes = 0;
  std::uint32_t input_crc = 0;
  // The -i of a text format ("bed"), empty for the hit format: the values of a text format may be
  // any word.
  std::string input_format = {};
  // --ignore-strand: the clusters are of a sequence's hits of every orientation.
  bool ignore_strand = false;
  // --genome-order: a sequence's clusters come by their start.
  bool genome_order = false;

  bool SameRun(const ShardHeader& other) const {
    return shard.count == other.shard.count && distance == other.distance &&
           input_bytes == other.input_bytes && input_crc == other.input_crc &&
           input_format == other.input_format && ignore_strand == other.ignore_strand &&
           genome_order == other.genome_order;
  }
};

// What the trailer says of the output before it.
struct ShardTrailer {
  std::uint64_t clusters = 0;
  std::uint64_t hits = 0;
  std::uint32_t crc = 0;

  bool operator==(const ShardTrailer&) const = default;
};

// A member line's coordinates, read as numbers.
struct ShardHitBounds {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// A cluster line's fields.
struct ShardCluster {
  std::string_view sequence;
  std::string_view orientation;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t members = 0;
};

// `distance` as ShardHeader keeps it.
std::string DistanceText(double distance);

// The header line, with its line feed; read back from the line without it (false when it is not
// one).
std::string ShardHeaderLine(const ShardHeader& header);
bool ReadShardHeader(std::string_view line, ShardHeader& header);

// The trailer line, with its line feed; read back from the line without it (false when it is not
// one).
std::string ShardTrailerLine(const ShardTrailer& trailer);
bool ReadShardTrailer(std::string_view line, ShardTrailer& trailer);

// The CRC-32 of `bytes` continued from `crc` (0 to begin), as the trailer carries it.
std::uint32_t ShardChecksum(std::uint32_t crc, std::string_view bytes);

// Writes the header to `out` as a block of its own, and has `out` keep the checksum of the
// report from its first byte on.
void WriteShardHeader(const ShardHeader& header, Output& out);
// Writes the trailer of `clusters` clusters of `hits` hits in all, with the checksum of
// everything `out` wrote since WriteShardHeader.
void WriteShardTrailer(std::uint64_t clusters, std::uint64_t hits, Output& out);

// Appends a cluster line: the cluster of `sequence` and `orientation` from `start` to `end`, of
// `members` hits.
void PrintShardCluster(OutputBlock& out, std::string_view sequence, std::string_view orientation,
                       std::uint64_t start, std::uint64_t end, std::uint64_t members);
// Appends a member's line, its texts as `record` has them, its own orientation too when
// `with_orientation`.
void PrintShardHit(OutputBlock& out, const RecordText& record, bool with_orientation = false);

// Reads a cluster line (without its line feed) that begins with "C\t": false when it is not one
// (a field missing or empty, a number malformed, no members).
bool ReadShardCluster(std::string_view line, ShardCluster& cluster);
// Reads a member's line (without its line feed): false when it is not one (its coordinates must
// be unsigned integers below 2^64, its value a decimal number, or any word when `any_value`, as a
// text format's scores may be), with the member's orientation when `with_orientation`, and its
// coordinates as numbers in `bounds` when it is given. Leaves `value_as_written` false.
bool ReadShardHit(std::string_view line, RecordText& hit, bool any_value = false,
                  bool with_orientation = false, ShardHitBounds* bounds = nullptr);

// A shard's output being read, a line at a time, in a read buffer of about `read_size` bytes
// (grown for a longer line and given back after it), each line checked as it comes; every failure
// is an Error naming the file and, for what is found inside it, the line.
class ShardReader {
 public:
  ShardReader() = default;
  ShardReader(const ShardReader&) = delete;
  ShardReader& operator=(const ShardReader&) = delete;
  ~ShardReader();

  // Opens `path` ("-" is standard input) and reads its header.
  bool Open(const std::string& path, std::size_t read_size, Error& error);

  const std::string& name() const { return name_; }
  const ShardHeader& header() const { return header_; }
  // The line last read, counting from 1.
  std::uint64_t line_number() const { return line_number_; }

  // When the output is a regular file: reads it to its end apart from the lines (with `scratch`
  // as the read buffer), checking that its last line is a trailer whose checksum is that of the
  // bytes before it. So a damaged file is refused before anything is gathered from it; when it is,
  // the first line that begins as a trailer tells more where there is one: an older version's
  // trailer, or data after a trailer (named by its line). An output that is not a regular file (a
  // pipe) can be read only once: it is checked as it is read.
  bool CheckWhole(PageBlock& scratch, Error& error);

  // Reads the next cluster line into `cluster` (its texts valid until the next call), true; or
  // the trailer, checked against what was read (the counts and the checksum), false with
  // `error` empty and done() true; or false with `error` set. The members of the cluster before
  // must have been read. A cluster out of the order of the sweep, or of a sequence of another
  // shard, is an error naming its line, whatever the checksum says: the gather merges the shards
  // on that order.
  bool NextCluster(ShardCluster& cluster, Error& error);
  // Reads the next member of the cluster last read into `hit` (its texts valid until the next
  // call). False with `error` set when there is no such line, or when the members do not come by
  // start from the cluster's start, or the last does not leave the cluster's end the largest
  // of theirs.
  bool NextHit(RecordText& hit, Error& error);
  bool done() const { return done_; }

 private:
  // The next line, without its line feed, valid until the next call; false at the end of the
  // output, or with `error` set. A line longer than `most` bytes is given as an empty one.
  bool NextLine(std::string_view& line, Error& error, std::size_t most = SIZE_MAX);
  bool Fill(Error& error);
  bool Damaged(const std::string& what, Error& error) const;
  bool CheckTrailer(std::string_view line, Error& error);
  // CheckWhole's check of the last line and of the checksum, for a file of `size` bytes.
  bool CheckChecksum(PageBlock& scratch, std::uint64_t size, Error& error);
  // After CheckChecksum refused the file: replaces `error` by what the first line that begins as
  // a trailer tells, when it tells more (a trailer of an older version, data after a trailer).
  void ExplainClosingLine(PageBlock& scratch, std::uint64_t size, Error& error);
  // The first line that begins as a trailer does: where it begins in the file and its number,
  // true; false when no line does, or with `error` set when the file cannot be read.
  bool FindClosingLine(PageBlock& scratch, std::uint64_t size, std::uint64_t& at,
                       std::uint64_t& line, Error& error);
  // The order checks of NextCluster and of NextHit, for the line just read.
  bool InOrder(const ShardCluster& cluster, Error& error);
  bool MemberInOrder(const ShardHitBounds& bounds, Error& error);

  std::string name_;
  int fd_ = -1;
  std::int64_t first_byte_ = 0;  // where the output begins in the file
  ShardHeader header_;
  std::size_t read_size_ = 0;
  PageBlock buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t last_line_ = 0;  // the bytes of the line last read, its line feed included
  bool at_end_ = false;
  bool unterminated_ = false;  // the line last read ended the output without a line feed
  std::uint64_t line_number_ = 0;
  std::uint32_t crc_ = 0;    // of the output before checked_
  std::size_t checked_ = 0;  // where in the buffer crc_ stops
  std::uint64_t members_left_ = 0;
  ShardTrailer read_;  // what was read so far
  // The cluster last read, for the order of the next: its sequence and orientation are copied
  // only when they change.
  bool any_cluster_ = false;
  std::string last_sequence_;
  std::string last_orientation_;
  std::uint64_t last_start_ = 0;
  std::uint64_t cluster_end_ = 0;
  std::uint64_t cluster_members_ = 0;
  std::uint64_t cluster_line_ = 0;
  // Of the members of the cluster read so far: the last start and the largest end.
  std::uint64_t member_start_ = 0;
  std::uint64_t member_end_ = 0;
  bool done_ = false;
};

}  // namespace hitsweep
