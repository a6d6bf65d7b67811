#include "formats/sam.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_endian.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/byte_classes.h"
#include "base/files.h"
#include "base/thresholds.h"
#include "formats/sam_line.h"
#include "formats/text_format.h"

namespace hitsweep {

namespace {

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

// What is said of a SAM line that holds a carriage return. htslib ends SAM lines at line feeds
// only (dropping the carriage return of a CRLF pair), so the lines of a file that ends them with
// carriage returns alone would be read as one line: the whole file a header line when it begins
// with one, and no alignment read. SAM's fields hold no carriage return, so one is refused where
// it is found.
constexpr std::string_view kCarriageReturn =
    "a carriage return that no line feed follows, expected lines that end with a line feed (LF) "
    "or CR LF (a file of carriage returns alone is made one of line feeds by tr '\\r' '\\n')";

// The line, counted from 1, of the first carriage return in `text`, or 0 when it holds none.
std::uint64_t LineOfCarriageReturn(std::string_view text) {
  const std::size_t at = text.find('\r');
  if (at == std::string_view::npos) return 0;
  return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

// What is said of a SAM line that htslib refuses while no field of it is found at fault.
constexpr std::string_view kUnreadableLine =
    "an alignment line that cannot be read (expected 11 or more tab-separated fields: QNAME, FLAG, "
    "RNAME, POS, MAPQ, CIGAR, RNEXT, PNEXT, TLEN, SEQ, QUAL, then optional fields TAG:TYPE:VALUE)";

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

// The records of BAM data, fetched from htslib's decompressed blocks into one block of our own and
// decoded in batches on the threads, a piece of whole records each, and the lines of the pieces
// not yet given out.
struct AlignmentReader::Batches {
  BamTargets targets;
  int threads = 1;
  // The most bytes of records a piece holds, and the most bytes of lines its records may make
  // (at least one record a piece, however long).
  std::size_t piece_bytes = 0;
  // The decompressed data fetched: [taken, fetched) of `data` not yet cut into records.
  PageBlock data;
  std::size_t taken = 0;
  std::size_t fetched = 0;
  // The data fetched for the next batch while this one is decoded and its lines given out (the
  // rest of `data` first), to be swapped with `data`: `spare_fetched` bytes of it, none unless it
  // is being fetched. The fetch runs on a thread of its own from the decode of a batch to the
  // start of the next, so that it goes on while the lines are given out and the next batch cut.
  PageBlock spare;
  std::size_t spare_fetched = 0;
  std::thread fetcher;
  bool spare_ready = false;  // a fetch into `spare` was started (it may run yet)
  bool prefetched = true;    // false when that fetch ran out of memory
  // The data has been read to its end, or to where it cannot be read (`unreadable`).
  bool ended = false;
  bool unreadable = false;

  struct Piece {
    std::size_t begin = 0;  // its records in `data`
    std::size_t end = 0;
    DecodedRecords decoded;
    HitLines lines;
    std::size_t given = 0;  // the bytes of `lines` given out
  };
  std::vector<Piece> pieces;  // of the batch decoded last: the first `used` of them
  std::size_t used = 0;
  std::size_t next = 0;  // the piece whose lines are given out next
  // Once the lines of the pieces are given out: the records end, or the failure ends the reading.
  Error failure;

  bool drained() const { return next == used; }

  // Waits for the fetch into `spare`, if one runs.
  void JoinFetcher() {
    if (fetcher.joinable()) fetcher.join();
  }
};

AlignmentReader::AlignmentReader() = default;
AlignmentReader::~AlignmentReader() {
  // The fetch reads through htslib's file, which goes with the reader.
  if (batches_ != nullptr) batches_->JoinFetcher();
}

bool AlignmentReader::done() const {
  return end_ && !pending_ && !failed_ && (batches_ == nullptr || batches_->drained());
}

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
  form_ = {options.bed_lines_as_names, options.qname_after_bed_line, options.most_line_bytes};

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
    if (const std::uint64_t line = LineOfCarriageReturn({text, length})) {
      error = {ErrorKind::kInput, name_, line, std::string(kCarriageReturn)};
      return false;
    }
  }
  hts_->target_checked.assign(static_cast<std::size_t>(std::max(0, hts_->header->n_targets)), 0);
  hts_->record = bam_init1();
  if (hts_->record == nullptr) {
    error = Error::OutOfMemory(name_);
    return false;
  }
  if (hts_->format == bam) StartBatches(options);
  return true;
}

void AlignmentReader::StartBatches(const AlignmentOptions& options) {
  batches_ = std::make_unique<Batches>();
  Batches& batches = *batches_;
  const sam_hdr_t* header = hts_->header;
  for (int tid = 0; tid < header->n_targets; ++tid) {
    const std::string_view target = sam_hdr_tid2name(header, tid);
    batches.targets.names.push_back(target);
    batches.targets.faults.push_back(NameFault(target));
  }
  batches.threads = std::max(1, options.threads.count);
  // A batch's records are held twice over (the next batch's fetched beside them, each with room
  // for a BGZF block more), and their lines once: a third of the rest for each a thread.
  const std::size_t blocks = 2 * BGZF_MAX_BLOCK_SIZE;
  const std::size_t rest = options.decode_bytes > blocks ? options.decode_bytes - blocks : 0;
  const std::size_t share = rest / 3 / static_cast<std::size_t>(batches.threads);
  batches.piece_bytes = std::clamp<std::size_t>(share, 1, limits::kAlignmentPiece);
  batches.pieces.resize(static_cast<std::size_t>(batches.threads));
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
  if (result >= 0 && LineOfCarriageReturn({hts_->text.s, hts_->text.l}) != 0) {
    error = RecordError(std::string(kCarriageReturn));
    return false;
  }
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
  const AlignmentPlace place{target, name, core.pos, end, core.qual, core.flag};
  std::string& line = hts_->line;
  line.resize(HitLineBound(place, form_));
  line.resize(
      static_cast<std::size_t>(WriteHitLine(place, form_, hts_->bed, line.data()) - line.data()));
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
  if (batches_ != nullptr) return NextOfBatches(max_bytes, out, error);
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
      if (hts_->line.size() > form_.most_line_bytes) {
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
  return EndOfNext(out.size() > begin, failure, error);
}

bool AlignmentReader::EndOfNext(bool gave_lines, const Error& failure, Error& error) {
  if (failure) {
    // Once failed, the reader gives out nothing more: the failure is told by every later call.
    failed_ = true;
    failure_ = failure;
  }
  if (gave_lines) return true;
  if (failed_) error = failure_;
  return false;
}

bool AlignmentReader::NextOfBatches(std::size_t max_bytes, HitLines& out, Error& error) {
  Batches& batches = *batches_;
  const std::size_t begin = out.size();
  Error failure;
  // A batch is decoded once the lines before it are given out, even when `out` is full, so that
  // the end of the records is found as soon as the last line is given out.
  while (GiveOutLines(max_bytes, begin, out, failure)) {
    if (batches.failure) {
      failure = batches.failure;
      break;
    }
    if (end_) {
      CheckEndMarker(failure);
      // Nothing is left to decode: the batches' memory goes back for the rest of the run.
      batches.data.Release();
      batches.spare.Release();
      for (Batches::Piece& piece : batches.pieces) piece.lines = HitLines();
      break;
    }
    if (!DecodeBatch(failure)) break;
  }
  return EndOfNext(out.size() > begin, failure, error);
}

bool AlignmentReader::GiveOutLines(std::size_t max_bytes, std::size_t begin, HitLines& out,
                                   Error& failure) {
  Batches& batches = *batches_;
  std::vector<Batches::Piece>& pieces = batches.pieces;
  const auto room = [&] {
    const std::size_t held = out.size() - begin;
    return held >= max_bytes ? 0 : max_bytes - held;
  };
  // The lines of a whole batch, when they fit, are copied on the threads, each piece's to its
  // place: the pages they fill are new, and each costs the system a clearing.
  if (batches.next == 0 && batches.used > 1 && pieces[0].given == 0) {
    std::vector<std::size_t> places(batches.used + 1, 0);
    for (std::size_t i = 0; i < batches.used; ++i) {
      places[i + 1] = places[i] + pieces[i].lines.size();
    }
    const std::size_t total = places.back();
    if (total <= room()) {
      if (!out.MakeRoom(total)) {
        failure = Error::OutOfMemory(name_);
        return false;
      }
      char* const to = out.room();
      const auto count = static_cast<std::ptrdiff_t>(batches.used);
#pragma omp parallel for schedule(static, 1) num_threads(batches.threads)
      for (std::ptrdiff_t i = 0; i < count; ++i) {
        const std::string_view lines = pieces[static_cast<std::size_t>(i)].lines.view();
        if (!lines.empty())
          std::memcpy(to + places[static_cast<std::size_t>(i)], lines.data(), lines.size());
      }
      out.Commit(total);
      batches.next = batches.used;
      return true;
    }
  }
  for (; batches.next < batches.used; ++batches.next) {
    Batches::Piece& piece = pieces[batches.next];
    const std::string_view rest = piece.lines.view().substr(piece.given);
    if (rest.empty()) continue;
    std::size_t take = rest.size();
    if (take > room()) {
      // Whole lines only; a line longer than `max_bytes` alone.
      const std::size_t fits = room();
      const void* last = fits == 0 ? nullptr : ::memrchr(rest.data(), '\n', fits);
      take = last == nullptr
                 ? 0
                 : static_cast<std::size_t>(static_cast<const char*>(last) - rest.data()) + 1;
      if (take == 0) {
        if (out.size() > begin) return false;
        take = rest.find('\n') + 1;
      }
    }
    if (!out.MakeRoom(take)) {
      failure = Error::OutOfMemory(name_);
      return false;
    }
    std::memcpy(out.room(), rest.data(), take);
    out.Commit(take);
    piece.given += take;
    if (piece.given < piece.lines.size()) return false;
  }
  return true;
}

bool AlignmentReader::Fetch(std::size_t bytes, Error& failure) {
  Batches& batches = *batches_;
  if (batches.fetched - batches.taken >= bytes || batches.ended) return true;
  if (batches.taken > 0) {
    char* data = batches.data.data();
    std::memmove(data, data + batches.taken, batches.fetched - batches.taken);
    batches.fetched -= batches.taken;
    batches.taken = 0;
  }
  if (ReadData(batches.data, batches.fetched, bytes)) return true;
  failure = Error::OutOfMemory(name_);
  return false;
}

bool AlignmentReader::ReadData(PageBlock& block, std::size_t& fetched, std::size_t bytes) {
  Batches& batches = *batches_;
  BGZF* const bgzf = hts_->file->fp.bgzf;
  while (fetched < bytes && !batches.ended) {
    // What is left of the block at hand, or a byte of the next: a failed read gives back nothing
    // of what it read, so no read spans two blocks.
    const int left = bgzf->block_length - bgzf->block_offset;
    const std::size_t ask = left > 0 ? static_cast<std::size_t>(left) : 1;
    if (fetched + ask > block.capacity() &&
        !block.Reserve(std::max(bytes, fetched + ask) + BGZF_MAX_BLOCK_SIZE)) {
      return false;
    }
    const ssize_t got = bgzf_read(bgzf, block.data() + fetched, ask);
    if (got <= 0) {
      batches.ended = true;
      batches.unreadable = got < 0;
    } else {
      fetched += static_cast<std::size_t>(got);
    }
  }
  return true;
}

bool AlignmentReader::Prefetch(std::size_t bytes) {
  Batches& batches = *batches_;
  const std::size_t rest = batches.fetched - batches.taken;
  batches.spare_fetched = 0;
  if (!batches.spare.Reserve(std::max(bytes, rest) + BGZF_MAX_BLOCK_SIZE)) return false;
  std::memcpy(batches.spare.data(), batches.data.data() + batches.taken, rest);
  batches.spare_fetched = rest;
  return ReadData(batches.spare, batches.spare_fetched, bytes);
}

bool AlignmentReader::DecodeBatch(Error& failure) {
  Batches& batches = *batches_;
  const std::size_t pieces_most = batches.pieces.size();
  batches.JoinFetcher();
  if (std::exchange(batches.spare_ready, false)) {
    if (!batches.prefetched) {
      failure = Error::OutOfMemory(name_);
      return false;
    }
    std::swap(batches.data, batches.spare);
    batches.taken = 0;
    batches.fetched = std::exchange(batches.spare_fetched, 0);
  }
  if (!Fetch(batches.piece_bytes * pieces_most, failure)) return false;
  batches.used = 0;
  batches.next = 0;
  // The batch: whole records cut into pieces of at most piece_bytes of records and of lines (one
  // record at least), up to a piece a thread; then the record that ends the data, if any.
  std::size_t at = batches.taken;
  std::size_t piece_lines = 0;
  std::size_t failed_at = SIZE_MAX;  // a record that cannot be cut, and where htslib stops in it
  std::size_t failed_end = 0;
  for (;;) {
    const char* const record = batches.data.data() + at;
    const RecordCut cut = CutRecord(record, batches.fetched - at);
    if (cut.kind == RecordCut::kShort) {
      if (batches.ended) {
        // At the data's end, the records end; where it cannot be read, the next one fails.
        if (at == batches.fetched && !batches.unreadable) {
          end_ = true;
        } else {
          failed_at = at;
          failed_end = SIZE_MAX;
        }
      } else if (at == batches.taken) {
        // A record longer than a batch: fetched whole.
        if (!Fetch(cut.bytes, failure)) return false;
        at = batches.taken;
        continue;
      }
      break;
    }
    if (cut.kind == RecordCut::kDamaged) {
      failed_at = at;
      failed_end = at + cut.bytes;
      break;
    }
    const std::size_t lines = LineBytesBound(record, batches.targets, form_);
    Batches::Piece* piece = batches.used == 0 ? nullptr : &batches.pieces[batches.used - 1];
    if (piece == nullptr || piece->end - piece->begin + cut.bytes > batches.piece_bytes ||
        piece_lines + lines > batches.piece_bytes) {
      if (batches.used == pieces_most) break;
      piece = &batches.pieces[batches.used++];
      piece->begin = at;
      piece_lines = 0;
    }
    piece->end = at + cut.bytes;
    piece_lines += lines;
    at += cut.bytes;
  }
  batches.taken = at;

  const char* const data = batches.data.data();
  const auto count = static_cast<std::ptrdiff_t>(batches.used);
  const auto decode = [&](std::ptrdiff_t i) {
    Batches::Piece& piece = batches.pieces[static_cast<std::size_t>(i)];
    piece.lines.Clear();
    piece.given = 0;
    piece.decoded =
        DecodeRecords(data + piece.begin, data + piece.end, batches.targets, form_, piece.lines);
  };
  // On several threads, a thread of its own fetches the data of the next batch into the spare
  // block meanwhile, and on until the next batch is cut: the fetch waits on htslib's threads and
  // copies, and the decode, the giving out of the lines and the cut would wait for it otherwise.
  // The decode then takes one thread fewer. Not when the data has ended or a record ends the
  // reading.
  int decoders = batches.threads;
  if (batches.threads > 1 && !batches.ended && failed_at == SIZE_MAX) {
    const std::size_t bytes = batches.piece_bytes * pieces_most;
    batches.spare_ready = true;
    try {
      batches.fetcher = std::thread([this, bytes] { batches_->prefetched = Prefetch(bytes); });
      --decoders;
    } catch (const std::system_error&) {
      // No thread to be had: the fetch is made here, before the decode.
      batches.prefetched = Prefetch(bytes);
    }
  }
  if (count == 1 || decoders == 1) {
    for (std::ptrdiff_t i = 0; i < count; ++i) decode(i);
  } else if (count > 1) {
    const int threads = static_cast<int>(std::min<std::ptrdiff_t>(decoders, count));
#pragma omp parallel for schedule(static, 1) num_threads(threads)
    for (std::ptrdiff_t i = 0; i < count; ++i) decode(i);
  }

  // The first record at fault in the file's order ends the reading; the pieces after it are
  // dropped.
  for (std::size_t i = 0; i < batches.used; ++i) {
    const Batches::Piece& piece = batches.pieces[i];
    counts_.alignments += piece.decoded.records;
    counts_.kept += piece.decoded.kept;
    counts_.unmapped += piece.decoded.unmapped;
    if (piece.decoded.fault != RecordFault::kNone) {
      // Its message looks at the data past it, which the fetch may be reading.
      batches.JoinFetcher();
      batches.used = i + 1;
      ++counts_.alignments;
      const std::size_t begin = piece.begin + piece.decoded.fault_offset;
      const std::size_t end =
          begin + 4 +
          static_cast<std::size_t>(le_to_i32(reinterpret_cast<const std::uint8_t*>(data + begin)));
      batches.failure = RecordFaultError(piece.decoded.fault, data + begin, end);
      end_ = false;
      return true;
    }
  }
  if (failed_at != SIZE_MAX) {
    ++counts_.alignments;
    batches.failure = DamagedRecordError(failed_end);
  }
  return true;
}

Error AlignmentReader::DamagedRecordError(std::size_t end) {
  Batches& batches = *batches_;
  const bool marker_missing = hts_->marker_at_end && !hts_->file->fp.bgzf->last_block_eof;
  const char* fault = "the BAM data ends inside this alignment or is damaged";
  if (end > batches.fetched) {
    // The data ended inside the record: htslib tells why, as CompressedDataFault does.
    if (batches.unreadable) {
      fault = "the compressed data ends early or is damaged";
    } else if (marker_missing) {
      fault = "the compressed data ends early, without its end-of-file marker: it is truncated";
    }
  } else if (hts_->marker_at_end) {
    // htslib stopped at `end`: whether a byte follows there decides, as CompressedDataFault's look
    // at the next byte does.
    bool follows = end < batches.fetched || batches.spare_fetched > 0;
    if (!follows && !batches.ended) {
      batches.taken = end;
      Error ignored;
      Fetch(1, ignored);
      follows = batches.fetched > batches.taken;
    }
    if (!follows && !hts_->file->fp.bgzf->last_block_eof) {
      fault = "the compressed data ends early, without its end-of-file marker: it is truncated";
    }
  }
  return RecordError(fault);
}

Error AlignmentReader::RecordFaultError(RecordFault fault, const char* at, std::size_t end) {
  const BamTargets& targets = batches_->targets;
  switch (fault) {
    case RecordFault::kTargetName: {
      const auto tid = static_cast<std::size_t>(RecordTarget(at));
      return RecordError("the reference sequence name '" + ShownText(targets.names[tid]) + "' " +
                         targets.faults[tid]);
    }
    case RecordFault::kName: {
      const std::string_view name = RecordName(at);
      return RecordError("the alignment name '" + ShownText(name) + "' " + NameFault(name));
    }
    case RecordFault::kTooLong:
      return RecordError(std::string(kRecordTooLong));
    case RecordFault::kOutOfMemory:
      return Error::OutOfMemory(name_);
    case RecordFault::kDamaged:
    case RecordFault::kNone:
      break;
  }
  return DamagedRecordError(end);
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
