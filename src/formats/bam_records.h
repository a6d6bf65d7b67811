// BAM records decoded from their own bytes: decompressed BAM data cut into records at their
// lengths, and each record judged as htslib's reading judges it (bam_read1, then sam_read1's check
// of its reference numbers) and made into its hit line, so that the records of a batch can be
// decoded on many threads. Also the hit line itself, which the reader of SAM and CRAM writes too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "hits/text.h"

namespace hitsweep {

// Hit lines gathered in one PageBlock, so that they count against the memory budget, and handed
// over as an InputText with its padding.
class HitLines {
 public:
  // Room for `bytes` more bytes past the lines (and the padding an InputText needs); returns false
  // when the budget or the system refuses.
  bool MakeRoom(std::size_t bytes);
  // The room made by MakeRoom, to be written and then kept with Commit.
  char* room() const { return block_.data() + size_; }
  void Commit(std::size_t bytes) { size_ += bytes; }
  // Forgets the lines, keeping the room.
  void Clear() { size_ = 0; }

  std::size_t size() const { return size_; }
  std::string_view view() const { return {block_.data(), size_}; }
  // The lines as an InputText, leaving this empty.
  InputText TakeText() &&;

 private:
  PageBlock block_;
  std::size_t size_ = 0;
};

// Why a name cannot be a field of a hit line, or null when it can.
const char* NameFault(std::string_view name);

// How the line of an alignment is written (AlignmentOptions, sam.h, tells what each means).
struct LineForm {
  bool bed_lines_as_names = false;
  bool qname_after_bed_line = false;
  std::size_t most_line_bytes = SIZE_MAX;
};

// What the hit line of a mapped alignment is made of.
struct AlignmentPlace {
  std::string_view target;  // the reference sequence's name
  std::string_view name;    // QNAME
  std::int64_t start = 0;   // 0-based
  std::int64_t end = 0;     // the start plus the reference bases of the CIGAR
  unsigned mapq = 0;
  std::uint16_t flag = 0;
};

// The most bytes WriteHitLine writes for `place` in `form`.
std::size_t HitLineBound(const AlignmentPlace& place, const LineForm& form);

// Writes the hit line of `place` (the form AlignmentReader's contract gives, sam.h) at `out`,
// which has room for HitLineBound bytes, and returns its end. `bed` is room for the BED6 line
// that names it in `form.bed_lines_as_names`.
char* WriteHitLine(const AlignmentPlace& place, const LineForm& form, std::string& bed, char* out);

// The reference sequences of a header as the decoder sees them, by number.
struct BamTargets {
  std::vector<std::string_view> names;
  std::vector<const char*> faults;  // NameFault of each name
};

// How the record that begins at a byte of decompressed BAM data stands, from the bytes there.
struct RecordCut {
  enum Kind {
    kWhole,    // `bytes` is the record's length, and all of it is there
    kShort,    // it cannot be judged before `bytes` bytes of it are there, more than are
    kDamaged,  // htslib refuses it once it has read `bytes` of it: its lengths do not agree
  };
  Kind kind;
  std::size_t bytes;
};

// The record at `at`, of which `available` bytes are there.
RecordCut CutRecord(const char* at, std::size_t available);

// A bound on the bytes of the hit line of the whole record at `at`, as CutRecord found it: for
// the size of a batch of records before they are decoded.
std::size_t LineBytesBound(const char* at, const BamTargets& targets, const LineForm& form);

// Why a record is not given out as a line.
enum class RecordFault {
  kNone,
  kDamaged,      // htslib refuses it: "the BAM data ends inside this alignment or is damaged"
  kTargetName,   // its reference sequence's name cannot be a field
  kName,         // its name cannot be a field
  kTooLong,      // its line is longer than form.most_line_bytes
  kOutOfMemory,  // its line cannot be held
};

// What DecodeRecords did with a run of records.
struct DecodedRecords {
  std::uint64_t records = 0;   // records decoded, the one at fault not counted
  std::uint64_t kept = 0;      // of them, mapped ones given lines
  std::uint64_t unmapped = 0;  // of them, unmapped ones left out
  RecordFault fault = RecordFault::kNone;
  std::size_t fault_offset = 0;  // where the record at fault begins, from `begin`
};

// Decodes the whole records in [begin, end) (as CutRecord cut them, one after another), appending
// the line of each mapped one to `lines`, and stops at the first record at fault. Unmapped
// records (flag 0x4, or no reference sequence or position) are counted and left out. Safe to call
// on several threads at once, each with lines of its own.
DecodedRecords DecodeRecords(const char* begin, const char* end, const BamTargets& targets,
                             const LineForm& form, HitLines& lines);

// The name and the reference sequence number of the whole record at `at`, as htslib reads them:
// for the message of a record at fault.
std::string_view RecordName(const char* at);
std::int32_t RecordTarget(const char* at);

}  // namespace hitsweep
