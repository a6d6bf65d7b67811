#include "formats/sam.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_classes.h"
#include "base/files.h"
#include "formats/sam_line.h"
#include "formats/text_format.h"

namespace hitsweep {

namespace {

// The first room of a text of hit lines; it then doubles.
constexpr std::size_t kFirstLinesRoom = std::size_t{64} << 10;
// The bytes ReadAlignments asks of the reader at a time, between its checks of the text's size.
constexpr std::size_t kWholeFileStep = std::size_t{64} << 20;

// The fields htslib is asked to decode from CRAM: none that needs the reference sequence (the
// bases, MD and NM), so that a CRAM file is read without its reference.
constexpr int kCramFields = SAM_QNAME | SAM_FLAG | SAM_RNAME | SAM_POS | SAM_MAPQ | SAM_CIGAR;

const char* KindName(htsExactFormat format) {
  switch (format) {
    case bam:
      return "BAM";
    case cram:
      return "CRAM";
    default:
      return "SAM";
  }
}

// The tool that decompresses data htslib recognises but cannot read, or null.
const char* OtherCompressionTool(htsCompression compression) {
  switch (compression) {
    case xz_compression:
      return "xz";
    case zstd_compression:
      return "zstd";
    case bzip2_compression:
      return "bzip2";
    default:
      return nullptr;
  }
}

// What is said of a SAM line that htslib refuses while no field of it is found at fault.
constexpr std::string_view kUnreadableLine =
    "an alignment line that cannot be read (expected 11 or more tab-separated fields: QNAME, FLAG, "
    "RNAME, POS, MAPQ, CIGAR, RNEXT, PNEXT, TLEN, SEQ, QUAL, then optional fields TAG:TYPE:VALUE)";

// Why a name cannot be a field of a hit line, or null when it can.
const char* NameFault(std::string_view name) {
  if (name.empty()) return "is empty";
  const bool spaced = std::any_of(name.begin(), name.end(),
                                  [](char c) { return IsSpace(static_cast<unsigned char>(c)); });
  return spaced ? "holds whitespace, which would split its hit line" : nullptr;
}

void AppendNumber(std::string& line, std::int64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  line.append(digits, result.ptr);
}

// htslib's threads for `file`. SAM text is parsed on this thread all the same: htslib's threads
// parse it in blocks of lines, and a line that fails takes the lines before it in its block down
// with it, so the failing record's number would hang on the number of threads. Threads that
// cannot be started leave the work to this one: the same lines, later.
void StartThreads(htsFile* file, int threads) {
  const htsFormat* format = hts_get_format(file);
  if (format->format != sam) {
    hts_set_threads(file, threads);
  } else if (format->compression == bgzf && file->is_bgzf) {
    bgzf_mt(file->fp.bgzf, threads, 256);
  }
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

struct AlignmentReader::Htslib {
  htsFile* file = nullptr;
  sam_hdr_t* header = nullptr;
  bam1_t* record = nullptr;
  htsExactFormat format = unknown_format;
  // Whether the end-of-file marker of BGZF data is yet to be checked, at the end: a BAM file that
  // could not be sought, or bgzip-compressed SAM text.
  bool marker_at_end = false;
  // Per reference sequence: 0 while its name is unchecked, 1 when it can be a field, -1 when not.
  std::vector<signed char> target_checked;
  // The SAM line read last, as it was read, and the copy of it that htslib parses (and changes).
  kstring_t text = KS_INITIALIZE;
  kstring_t parsed = KS_INITIALIZE;
  // The line of the record read last, while it is not yet given out.
  std::string line;
  // The BED6 line that names it, for bed_lines_as_names.
  std::string bed;

  ~Htslib() {
    ks_free(&text);
    ks_free(&parsed);
    if (record != nullptr) bam_destroy1(record);
    if (header != nullptr) sam_hdr_destroy(header);
    if (file != nullptr) hts_close(file);
  }
};

AlignmentReader::AlignmentReader() = default;
AlignmentReader::~AlignmentReader() = default;

bool AlignmentReader::Open(const std::string& path, const AlignmentOptions& options, Error& error) {
  // Every failure is told by our own message; htslib would add lines of its own on stderr.
  hts_set_log_level(HTS_LOG_OFF);
  name_ = path;
  hts_ = std::make_unique<Htslib>();
  if (!OpenFile(path, error)) return false;
  if (!CheckEndMarkerFirst(error)) return false;
  if (hts_->format == cram) {
    hts_set_opt(hts_->file, CRAM_OPT_REQUIRED_FIELDS, kCramFields);
    hts_set_opt(hts_->file, CRAM_OPT_DECODE_MD, 0);
  }
  // htslib's threads read BGZF data ahead and leave no sign of whether it ended with its marker,
  // so data whose marker is checked at its end is read on this thread.
  if (options.threads.count > 1 && !hts_->marker_at_end) {
    StartThreads(hts_->file, std::min(options.threads.count, kMostAlignmentThreads));
  }
  bed_lines_ = options.bed_lines_as_names;
  qname_after_bed_line_ = options.qname_after_bed_line;
  most_line_ = options.most_line_bytes;

  hts_->header = sam_hdr_read(hts_->file);
  if (hts_->header == nullptr) {
    const char* fault = CompressedDataFault();
    if (fault == nullptr) {
      fault = hts_->format == sam
                  ? "a header line is malformed (expected @HD, @SQ, @RG, @PG or @CO lines of "
                    "tab-separated TAG:VALUE fields, @SQ with SN and LN)"
                  : "it is damaged or truncated";
    }
    error = {ErrorKind::kInput, name_, 0,
             std::string("cannot read the ") + KindName(hts_->format) + " header: " + fault};
    return false;
  }
  if (hts_->format == sam) {
    const char* text = sam_hdr_str(hts_->header);
    const std::size_t length = text != nullptr ? sam_hdr_length(hts_->header) : 0;
    header_lines_ = static_cast<std::uint64_t>(std::count(text, text + length, '\n'));
  }
  hts_->target_checked.assign(static_cast<std::size_t>(std::max(0, hts_->header->n_targets)), 0);
  hts_->record = bam_init1();
  if (hts_->record == nullptr) {
    error = Error::OutOfMemory(name_);
    return false;
  }
  return true;
}

bool AlignmentReader::OpenFile(const std::string& path, Error& error) {
  errno = 0;
  hFILE* file = hopen(path.c_str(), "r");
  if (file == nullptr) {
    error = Error::CannotOpen(path, errno != 0 ? errno : EIO);
    return false;
  }
  // The format is found first, so that data htslib cannot read is told as such: htslib refuses
  // some with no more than ENOEXEC, and would abort on SAM text compressed with xz.
  htsFormat format;
  if (hts_detect_format2(file, path.c_str(), &format) < 0) {
    error = Error::CannotRead(path, errno != 0 ? errno : EIO);
  } else if (const char* tool = OtherCompressionTool(format.compression)) {
    error = Error::CompressedWith(name_, tool);
  } else if (format.format != sam && format.format != bam && format.format != cram) {
    char* found = hts_format_description(&format);
    error = {ErrorKind::kInput, name_, 0,
             std::string("not a SAM, BAM or CRAM file (found ") +
                 (found != nullptr ? found : "an unknown format") + ")"};
    std::free(found);
  } else {
    errno = 0;
    hts_->file = hts_hopen(file, path.c_str(), "r");
    if (hts_->file != nullptr) {
      hts_->format = format.format;
      return true;
    }
    error = Error::CannotOpen(path, errno != 0 ? errno : EIO);
  }
  hclose_abruptly(file);
  return false;
}

Error AlignmentReader::RecordError(std::string what) const {
  if (hts_->format == sam) {
    return {ErrorKind::kInput, name_, header_lines_ + counts_.alignments, std::move(what)};
  }
  return {ErrorKind::kInput, name_, 0,
          "alignment " + std::to_string(counts_.alignments) + ": " + what};
}

bool AlignmentReader::CheckEndMarkerFirst(Error& error) {
  const bool bgzf_text =
      hts_->format == sam && hts_->file->is_bgzf && hts_get_format(hts_->file)->compression == bgzf;
  if (hts_->format == sam && !bgzf_text) return true;
  const int marker = bgzf_text ? bgzf_check_EOF(hts_->file->fp.bgzf) : hts_check_EOF(hts_->file);
  if (marker == 0) {
    error = {ErrorKind::kInput, name_, 0,
             std::string("the ") + (bgzf_text ? "bgzip-compressed SAM" : KindName(hts_->format)) +
                 " file ends without its end-of-file marker: it is truncated"};
    return false;
  }
  if (marker < 0) {
    error = Error::CannotRead(name_, errno != 0 ? errno : EIO);
    return false;
  }
  // CRAM data read as a stream is left unchecked: htslib tells nothing of its end.
  hts_->marker_at_end = marker == 2 && hts_->format != cram;
  return true;
}

bool AlignmentReader::CheckEndMarker(Error& error) const {
  if (!hts_->marker_at_end || hts_->file->fp.bgzf->last_block_eof) return true;
  error = {ErrorKind::kInput, name_, 0,
           std::string("the ") + (hts_->format == bam ? "BAM" : "bgzip-compressed SAM") +
               " file ends without its end-of-file marker: it is truncated"};
  return false;
}

const char* AlignmentReader::CompressedDataFault() const {
  if (!hts_->file->is_bgzf) return nullptr;
  BGZF* data = hts_->file->fp.bgzf;
  if (data->errcode != 0) return "the compressed data ends early or is damaged";
  // A line cut short where the data ends, without the marker that ends whole BGZF data.
  if (hts_->marker_at_end && bgzf_peek(data) < 0 && !data->last_block_eof) {
    return "the compressed data ends early, without its end-of-file marker: it is truncated";
  }
  return nullptr;
}

// Reads the next record; false at the end of the file (`error` untouched) or on a failure.
bool AlignmentReader::ReadRecord(Error& error) {
  if (hts_->format == sam) return ReadSamRecord(error);
  const int result = sam_read1(hts_->file, hts_->header, hts_->record);
  if (result >= 0) {
    ++counts_.alignments;
    return true;
  }
  if (result == -1) {
    end_ = true;
    return false;
  }
  ++counts_.alignments;
  if (const char* fault = CompressedDataFault()) {
    error = RecordError(fault);
    return false;
  }
  error = RecordError(
      hts_->format == bam
          ? "the BAM data ends inside this alignment or is damaged"
          : "cannot decode the CRAM data: it is damaged, or it needs a reference sequence that is "
            "not available (REF_PATH and REF_CACHE tell htslib where references are)");
  return false;
}

int AlignmentReader::ReadSamLine() {
  kstring_t& first = hts_->file->line;
  if (first.l != 0) {
    // The line after the header, which htslib read to find where the header ends.
    std::swap(first, hts_->text);
    first.l = 0;
    return 0;
  }
  return hts_getline(hts_->file, '\n', &hts_->text);
}

// Reads SAM text a line at a time, as sam_read1 does, but keeps the line as it was read: htslib
// parses a copy, and a line it refuses is then looked at field by field.
bool AlignmentReader::ReadSamRecord(Error& error) {
  errno = 0;
  const int result = ReadSamLine();
  if (result == -1) {
    end_ = true;
    return false;
  }
  ++counts_.alignments;
  if (result >= 0) {
    const kstring_t& text = hts_->text;
    kstring_t& parsed = hts_->parsed;
    if (ks_resize(&parsed, text.l + 1) != 0) {
      error = Error::OutOfMemory(name_);
      return false;
    }
    std::memcpy(parsed.s, text.s, text.l);
    parsed.s[text.l] = '\0';
    parsed.l = text.l;
    errno = 0;
    if (sam_parse1(&parsed, hts_->header, hts_->record) >= 0) return true;
  }
  error = SamLineError(result < -1);
  return false;
}

Error AlignmentReader::SamLineError(bool unread) const {
  const int reason = errno;
  if (const char* fault = CompressedDataFault()) return RecordError(fault);
  if (unread) return Error::CannotRead(name_, reason != 0 ? reason : EIO);
  std::string fault =
      SamLineFault({hts_->text.s, hts_->text.l}, {hts_->header, header_lines_ != 0});
  if (!fault.empty()) return RecordError(std::move(fault));
  return reason == ENOMEM ? Error::OutOfMemory(name_) : RecordError(std::string(kUnreadableLine));
}

void AlignmentReader::MakeLine(std::string_view target, std::string_view name) {
  const bam1_core_t& core = hts_->record->core;
  const std::int64_t end =
      core.pos + bam_cigar2rlen(static_cast<int>(core.n_cigar), bam_get_cigar(hts_->record));
  const char* const strand = (core.flag & BAM_FREVERSE) != 0 ? "-" : "+";
  std::string& line = hts_->line;
  if (bed_lines_) {
    std::string& bed = hts_->bed;
    bed.assign(target).append(1, '\t');
    AppendNumber(bed, core.pos);
    bed.append(1, '\t');
    AppendNumber(bed, end);
    bed.append(1, '\t').append(name);
    if ((core.flag & BAM_FREAD1) != 0) bed.append("/1");
    if ((core.flag & BAM_FREAD2) != 0) bed.append("/2");
    bed.append(1, '\t');
    AppendNumber(bed, core.qual);
    bed.append(1, '\t').append(strand);
    if (qname_after_bed_line_) bed.append(1, '\t').append(name);
    line.resize(EncodedSize(bed));
    line.resize(static_cast<std::size_t>(EncodeWord(bed, true, line.data()) - line.data()));
  } else {
    line.assign(name);
  }
  line.append(1, '\t').append(target).append(1, '\t').append(strand).append(1, '\t');
  AppendNumber(line, core.pos);
  line.append(1, '\t');
  AppendNumber(line, end);
  line.append(1, '\t');
  AppendNumber(line, core.qual);
  line.append(1, '\n');
}

bool AlignmentReader::AppendLine(HitLines& out, Error& error) {
  if (!out.MakeRoom(hts_->line.size())) {
    error = Error::OutOfMemory(name_);
    return false;
  }
  std::memcpy(out.room(), hts_->line.data(), hts_->line.size());
  out.Commit(hts_->line.size());
  return true;
}

bool AlignmentReader::Next(std::size_t max_bytes, HitLines& out, Error& error) {
  if (hts_ == nullptr || hts_->record == nullptr) return false;
  if (failed_) {
    error = failure_;
    return false;
  }
  const std::size_t begin = out.size();
  Error failure;
  while (!failure) {
    if (!pending_) {
      if (end_ || !ReadRecord(failure)) break;
      const bam1_core_t& core = hts_->record->core;
      if ((core.flag & BAM_FUNMAP) != 0 || core.tid < 0 || core.pos < 0) {
        // htslib reads an RNAME that the header lacks as none, which would leave the alignment
        // out as unmapped.
        if (hts_->format == sam && core.tid < 0) {
          std::string fault = SamReferenceFault(SamRname({hts_->text.s, hts_->text.l}),
                                                {hts_->header, header_lines_ != 0});
          if (!fault.empty()) {
            failure = RecordError(std::move(fault));
            break;
          }
        }
        ++counts_.unmapped;
        continue;
      }
      if (core.tid >= hts_->header->n_targets) {
        failure = RecordError("a reference sequence number (" + std::to_string(core.tid) +
                              ") that the header does not name");
        break;
      }
      signed char& checked = hts_->target_checked[static_cast<std::size_t>(core.tid)];
      const std::string_view target = sam_hdr_tid2name(hts_->header, core.tid);
      if (checked == 0) checked = NameFault(target) == nullptr ? 1 : -1;
      if (checked < 0) {
        failure = RecordError("the reference sequence name '" + ShownText(target) + "' " +
                              NameFault(target));
        break;
      }
      const std::string_view name = bam_get_qname(hts_->record);
      if (const char* fault = NameFault(name)) {
        failure = RecordError("the alignment name '" + ShownText(name) + "' " + fault);
        break;
      }
      MakeLine(target, name);
      if (hts_->line.size() > most_line_) {
        failure = RecordError(std::string(kRecordTooLong));
        break;
      }
      pending_ = true;
    }
    if (out.size() > begin && out.size() - begin + hts_->line.size() > max_bytes) return true;
    if (!AppendLine(out, failure)) break;
    pending_ = false;
    ++counts_.kept;
  }
  if (!failure && end_) CheckEndMarker(failure);
  if (failure) {
    // Once failed, the reader gives out nothing more: the failure is told by every later call.
    failed_ = true;
    failure_ = failure;
  }
  if (out.size() > begin) return true;
  if (failed_) error = failure_;
  return false;
}

bool ReadAlignments(const std::string& path, const AlignmentOptions& options, InputText& text,
                    Error& error, AlignmentCounts* counts) {
  AlignmentReader reader;
  if (!reader.Open(path, options, error)) return false;
  HitLines lines;
  error = {};
  while (reader.Next(kWholeFileStep, lines, error)) {
    if (lines.size() >= kMaxInputBytes) {
      error = Error::TooLarge(path);
      return false;
    }
  }
  if (error) return false;
  if (counts != nullptr) *counts = reader.counts();
  text = std::move(lines).TakeText();
  return true;
}

namespace {

// Where the tab before QNAME stands in a shard's name: EncodeWord wrote it as "%09".
std::size_t QnameTab(std::string_view name) {
  const std::size_t tab = name.rfind("%09");
  return tab == std::string_view::npos ? name.size() : tab;
}

}  // namespace

std::string_view BedLineOfShardName(std::string_view name) {
  return name.substr(0, QnameTab(name));
}

std::string_view QnameOfShardName(std::string_view name) {
  const std::size_t tab = QnameTab(name);
  return tab == name.size() ? name : name.substr(tab + 3);
}

}  // namespace hitsweep
