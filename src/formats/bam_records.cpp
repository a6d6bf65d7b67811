#include "formats/bam_records.h"

#include <htslib/hts_endian.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "base/byte_classes.h"
#include "formats/text_format.h"

namespace hitsweep {

namespace {

// The first room of a text of hit lines; it then doubles.
constexpr std::size_t kFirstLinesRoom = std::size_t{64} << 10;

// A record's length field and its fixed fields, as BAM lays them out.
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kFixedBytes = 32;
constexpr std::size_t kHeadBytes = kLengthBytes + kFixedBytes;
// The most digits, with a sign, of a 64-bit number, and of a MAPQ.
constexpr std::size_t kNumberBytes = 20;
constexpr std::size_t kMapqBytes = 3;

const std::uint8_t* Bytes(const char* at) { return reinterpret_cast<const std::uint8_t*>(at); }

// The fixed fields of a record, as bam_read1 reads them.
struct Fixed {
  std::int32_t block_length;
  std::int32_t tid;
  std::int32_t pos;
  unsigned mapq;
  unsigned l_qname;
  unsigned l_extranul;  // the NULs htslib pads the name with, to align the CIGAR
  std::uint16_t flag;
  unsigned n_cigar;
  std::int32_t l_qseq;
  std::int32_t mtid;
};

Fixed ReadFixed(const char* at) {
  const std::uint8_t* x = Bytes(at);
  Fixed fixed;
  fixed.block_length = le_to_i32(x);
  fixed.tid = le_to_i32(x + 4);
  fixed.pos = le_to_i32(x + 8);
  const std::uint32_t x2 = le_to_u32(x + 12);
  fixed.mapq = x2 >> 8 & 0xff;
  fixed.l_qname = x2 & 0xff;
  fixed.l_extranul = fixed.l_qname % 4 != 0 ? 4 - fixed.l_qname % 4 : 0;
  const std::uint32_t x3 = le_to_u32(x + 16);
  fixed.flag = static_cast<std::uint16_t>(x3 >> 16);
  fixed.n_cigar = x3 & 0xffff;
  fixed.l_qseq = le_to_i32(x + 20);
  fixed.mtid = le_to_i32(x + 24);
  return fixed;
}

// The record's data as htslib holds it, past the fixed fields (the name padded with NULs to a
// multiple of four).
std::uint32_t DataBytes(const Fixed& fixed) {
  return static_cast<std::uint32_t>(fixed.block_length) - kFixedBytes + fixed.l_extranul;
}

// Whether the name's last byte is not the NUL that ends it: htslib then adds one, and for that
// room its data must stay 4 bytes short of INT_MAX.
bool NameUnended(const char* at, const Fixed& fixed) {
  return at[kHeadBytes + fixed.l_qname - 1] != '\0';
}

std::size_t TargetLength(std::int32_t tid, const BamTargets& targets) {
  return tid >= 0 && static_cast<std::size_t>(tid) < targets.names.size()
             ? targets.names[static_cast<std::size_t>(tid)].size()
             : 0;
}

std::size_t LineBound(std::size_t target, std::size_t name, const LineForm& form) {
  // NAME, RNAME, the strand, START, END and MAPQ, each followed by a tab or the line end.
  const std::size_t plain = name + target + 1 + 2 * kNumberBytes + kMapqBytes + 6;
  if (!form.bed_lines_as_names) return plain;
  // RNAME, START, END, NAME with /1 or /2, MAPQ, the strand and QNAME again, tab-separated.
  const std::size_t bed = target + 2 * kNumberBytes + 2 * name + 2 + kMapqBytes + 1 + 6;
  return plain - name + 3 * bed + 1;
}

char* PutNumber(std::int64_t number, char* out) {
  return std::to_chars(out, out + kNumberBytes, number).ptr;
}

char* Put(std::string_view text, char* out) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

void AppendNumber(std::string& text, std::int64_t number) {
  char digits[kNumberBytes];
  text.append(digits, PutNumber(number, digits));
}

// The CIGAR that a record's reference bases are counted from: its own, or the one of its CG tag
// when its own stands in for one too long for BAM's count.
struct Cigar {
  const std::uint8_t* operations;
  std::uint32_t count;
};

// The CIGAR of a record whose own is a soft clip of its whole query: as bam_tag2cigar finds it,
// in the record laid out in `data` as htslib holds it. False when the optional fields cannot be
// read, as htslib finds them.
bool CigarOfTag(const char* at, const Fixed& fixed, std::string& data, Cigar& cigar) {
  // The name padded as bam_read1 pads it, a NUL added to one that lacks it.
  const bool unended = NameUnended(at, fixed);
  const std::size_t name =
      fixed.l_qname + fixed.l_extranul + (unended && fixed.l_extranul == 0 ? 4 : 0);
  const std::size_t rest =
      static_cast<std::size_t>(fixed.block_length) - kFixedBytes - fixed.l_qname;
  data.assign(name, '\0');
  std::memcpy(data.data(), at + kHeadBytes, fixed.l_qname);
  data.append(at + kHeadBytes + fixed.l_qname, rest);
  bam1_t record{};
  record.core.l_qname = static_cast<std::uint16_t>(name);
  record.core.l_extranul = static_cast<std::uint8_t>(name - fixed.l_qname);
  record.core.n_cigar = fixed.n_cigar;
  record.core.l_qseq = fixed.l_qseq;
  record.data = reinterpret_cast<std::uint8_t*>(data.data());
  record.l_data = static_cast<int>(data.size());
  record.m_data = static_cast<std::uint32_t>(data.size());
  errno = 0;
  const std::uint8_t* tag = bam_aux_get(&record, "CG");
  if (tag == nullptr) return errno == ENOENT;
  if (tag[0] != 'B' || (tag[1] != 'I' && tag[1] != 'i')) return true;
  const std::uint32_t count = le_to_u32(tag + 2);
  if (count < fixed.n_cigar || count >= std::uint32_t{1} << 29) return true;
  // htslib would read past the record when the array does not fit in it.
  const std::uint8_t* const end = record.data + data.size();
  if (static_cast<std::size_t>(end - (tag + 6)) / 4 < count) return false;
  // The tag's array lives in `data`, which stays as it is while the caller counts.
  cigar = {tag + 6, count};
  return true;
}

// The reference and query bases of `cigar`, as bam_cigar2rqlens counts them.
void CountBases(const Cigar& cigar, std::int64_t& reference, std::int64_t& query) {
  reference = 0;
  query = 0;
  for (std::uint32_t k = 0; k < cigar.count; ++k) {
    const std::uint32_t operation = le_to_u32(cigar.operations + 4 * k);
    const int type = bam_cigar_type(bam_cigar_op(operation));
    const std::int64_t length = bam_cigar_oplen(operation);
    if ((type & 1) != 0) query += length;
    if ((type & 2) != 0) reference += length;
  }
}

// Decodes the whole record at `at` as bam_read1 and sam_read1 would: kNone with `mapped` telling
// whether `place` was filled, or why htslib refuses it or its line cannot be made.
RecordFault DecodeRecord(const char* at, const BamTargets& targets, std::string& scratch,
                         AlignmentPlace& place, bool& mapped) {
  const Fixed fixed = ReadFixed(at);
  if (NameUnended(at, fixed) && fixed.l_extranul == 0 && DataBytes(fixed) > INT_MAX - 4) {
    return RecordFault::kDamaged;
  }
  std::int64_t reference = 0;
  if (fixed.n_cigar > 0) {
    Cigar cigar{Bytes(at + kHeadBytes + fixed.l_qname), fixed.n_cigar};
    const std::uint32_t first = le_to_u32(cigar.operations);
    const bool stand_in = bam_cigar_op(first) == BAM_CSOFT_CLIP &&
                          bam_cigar_oplen(first) == static_cast<std::uint32_t>(fixed.l_qseq) &&
                          fixed.tid >= 0 && fixed.pos >= 0;
    if (stand_in && !CigarOfTag(at, fixed, scratch, cigar)) return RecordFault::kDamaged;
    std::int64_t query = 0;
    CountBases(cigar, reference, query);
    if (fixed.l_qseq > 0 && (fixed.flag & BAM_FUNMAP) == 0 && query != fixed.l_qseq) {
      return RecordFault::kDamaged;
    }
  }
  const auto targets_count = static_cast<std::int64_t>(targets.names.size());
  if (fixed.tid >= targets_count || fixed.tid < -1 || fixed.mtid >= targets_count ||
      fixed.mtid < -1) {
    return RecordFault::kDamaged;
  }
  mapped = (fixed.flag & BAM_FUNMAP) == 0 && fixed.tid >= 0 && fixed.pos >= 0;
  if (!mapped) return RecordFault::kNone;
  const auto tid = static_cast<std::size_t>(fixed.tid);
  if (targets.faults[tid] != nullptr) return RecordFault::kTargetName;
  const std::string_view name = RecordName(at);
  if (NameFault(name) != nullptr) return RecordFault::kName;
  place = {targets.names[tid], name, fixed.pos, fixed.pos + reference, fixed.mapq, fixed.flag};
  return RecordFault::kNone;
}

}  // namespace

bool HitLines::MakeRoom(std::size_t bytes) {
  const std::size_t needed = size_ + bytes + InputText::kPadding;
  if (needed <= block_.capacity()) return true;
  const std::size_t doubled = block_.capacity() > SIZE_MAX / 2 ? SIZE_MAX : 2 * block_.capacity();
  return block_.Grow(std::max({needed, doubled, kFirstLinesRoom}), needed);
}

InputText HitLines::TakeText() && {
  if (block_.data() == nullptr) return InputText{};
  const std::size_t size = std::exchange(size_, 0);
  return InputText::Adopt(std::move(block_), size);
}

const char* NameFault(std::string_view name) {
  if (name.empty()) return "is empty";
  const bool spaced = std::any_of(name.begin(), name.end(),
                                  [](char c) { return IsSpace(static_cast<unsigned char>(c)); });
  return spaced ? "holds whitespace, which would split its hit line" : nullptr;
}

std::size_t HitLineBound(const AlignmentPlace& place, const LineForm& form) {
  return LineBound(place.target.size(), place.name.size(), form);
}

char* WriteHitLine(const AlignmentPlace& place, const LineForm& form, std::string& bed, char* out) {
  const char strand = (place.flag & BAM_FREVERSE) != 0 ? '-' : '+';
  if (form.bed_lines_as_names) {
    bed.assign(place.target).append(1, '\t');
    AppendNumber(bed, place.start);
    bed.append(1, '\t');
    AppendNumber(bed, place.end);
    bed.append(1, '\t').append(place.name);
    if ((place.flag & BAM_FREAD1) != 0) bed.append("/1");
    if ((place.flag & BAM_FREAD2) != 0) bed.append("/2");
    bed.append(1, '\t');
    AppendNumber(bed, place.mapq);
    bed.append(1, '\t').append(1, strand);
    if (form.qname_after_bed_line) bed.append(1, '\t').append(place.name);
    out = EncodeWord(bed, true, out);
  } else {
    out = Put(place.name, out);
  }
  *out++ = '\t';
  out = Put(place.target, out);
  *out++ = '\t';
  *out++ = strand;
  *out++ = '\t';
  out = PutNumber(place.start, out);
  *out++ = '\t';
  out = PutNumber(place.end, out);
  *out++ = '\t';
  out = PutNumber(place.mapq, out);
  *out++ = '\n';
  return out;
}

RecordCut CutRecord(const char* at, std::size_t available) {
  if (available < kLengthBytes) return {RecordCut::kShort, kLengthBytes};
  const std::int32_t block_length = le_to_i32(Bytes(at));
  if (block_length < static_cast<std::int32_t>(kFixedBytes)) {
    return {RecordCut::kDamaged, kLengthBytes};
  }
  if (available < kHeadBytes) return {RecordCut::kShort, kHeadBytes};
  const Fixed fixed = ReadFixed(at);
  const std::uint32_t data = DataBytes(fixed);
  if (data > INT_MAX || fixed.l_qseq < 0 || fixed.l_qname < 1) {
    return {RecordCut::kDamaged, kHeadBytes};
  }
  const auto bases = static_cast<std::uint64_t>(fixed.l_qseq);
  if ((std::uint64_t{fixed.n_cigar} << 2) + fixed.l_qname + fixed.l_extranul + ((bases + 1) >> 1) +
          bases >
      data) {
    return {RecordCut::kDamaged, kHeadBytes};
  }
  const std::size_t bytes = kLengthBytes + static_cast<std::size_t>(block_length);
  return {available < bytes ? RecordCut::kShort : RecordCut::kWhole, bytes};
}

std::size_t LineBytesBound(const char* at, const BamTargets& targets, const LineForm& form) {
  const Fixed fixed = ReadFixed(at);
  return LineBound(TargetLength(fixed.tid, targets), fixed.l_qname, form);
}

DecodedRecords DecodeRecords(const char* begin, const char* end, const BamTargets& targets,
                             const LineForm& form, HitLines& lines) {
  DecodedRecords decoded;
  std::string scratch;
  std::string bed;
  for (const char* at = begin; at < end;) {
    AlignmentPlace place;
    bool mapped = false;
    RecordFault fault = DecodeRecord(at, targets, scratch, place, mapped);
    if (fault == RecordFault::kNone && mapped) {
      if (!lines.MakeRoom(HitLineBound(place, form))) {
        fault = RecordFault::kOutOfMemory;
      } else {
        const std::size_t bytes =
            static_cast<std::size_t>(WriteHitLine(place, form, bed, lines.room()) - lines.room());
        if (bytes > form.most_line_bytes) {
          fault = RecordFault::kTooLong;
        } else {
          lines.Commit(bytes);
        }
      }
    }
    if (fault != RecordFault::kNone) {
      decoded.fault = fault;
      decoded.fault_offset = static_cast<std::size_t>(at - begin);
      return decoded;
    }
    ++decoded.records;
    ++(mapped ? decoded.kept : decoded.unmapped);
    at += kLengthBytes + static_cast<std::size_t>(le_to_i32(Bytes(at)));
  }
  return decoded;
}

std::string_view RecordName(const char* at) {
  const Fixed fixed = ReadFixed(at);
  const char* name = at + kHeadBytes;
  return {name, strnlen(name, fixed.l_qname)};
}

std::int32_t RecordTarget(const char* at) { return ReadFixed(at).tid; }

}  // namespace hitsweep
