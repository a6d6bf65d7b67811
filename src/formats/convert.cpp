#include "formats/convert.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "base/memory.h"
#include "base/thresholds.h"
#include "formats/bed.h"
#include "formats/blast.h"
#include "formats/gff.h"
#include "formats/paf.h"
#include "formats/vcf.h"
#include "hits/number_format.h"
#include "hits/numbers.h"

namespace hitsweep {

namespace {

// The hit-format text of one piece of the input, and how its conversion ended.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  PageBlock block;
  std::size_t size = 0;
  bool failed = false;
  bool out_of_memory = false;
  std::size_t failed_line = 0;  // lines of the piece before the malformed one
  std::string what;
  bool ended = false;  // a line that ends the records was found
};

// The most bytes a record's line takes, its texts being those of `line` and `record`.
std::size_t MostRecordBytes(std::string_view line, const TextRecord& record, bool lines_as_names) {
  const std::size_t name = lines_as_names ? EncodedSize(line) : EncodedSize(record.name);
  return name + EncodedSize(record.sequence) + EncodedSize(record.orientation) +
         EncodedSize(record.value) + 2 * 20 + 6;
}

char* WriteRecord(std::string_view line, const TextRecord& record, bool lines_as_names, char* p) {
  p = lines_as_names ? EncodeWord(line, true, p) : EncodeWord(record.name, false, p);
  *p++ = '\t';
  p = EncodeWord(record.sequence, false, p);
  *p++ = '\t';
  p = EncodeWord(record.orientation, false, p);
  *p++ = '\t';
  p = FormatUnsigned(record.start, p);
  *p++ = '\t';
  p = FormatUnsigned(record.end, p);
  *p++ = '\t';
  p = EncodeWord(record.value, false, p);
  *p++ = '\n';
  return p;
}

// Room for `bytes` more in the piece's block, and the padding of an InputText after them.
bool MakeRoom(Piece& piece, std::size_t bytes) {
  const std::size_t least = piece.size + bytes + InputText::kPadding;
  if (least <= piece.block.capacity()) return true;
  return piece.block.Grow(std::max(least, 2 * piece.block.capacity()), least);
}

void ConvertPiece(std::string_view text, LineReader read, bool lines_as_names, Piece& piece) {
  // Most lines give a record of about their own length.
  const std::size_t first_room = piece.end - piece.begin + piece.end / 64 + InputText::kPadding;
  if (!piece.block.Grow(first_room, std::min<std::size_t>(first_room, 4096))) {
    piece.out_of_memory = true;
    return;
  }
  TextRecord record;
  std::string problem;
  std::size_t line_number = 0;
  for (std::size_t at = piece.begin; at < piece.end; ++line_number) {
    const void* const feed = std::memchr(text.data() + at, '\n', piece.end - at);
    const std::size_t line_end =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data())
                        : piece.end;
    std::string_view line = text.substr(at, line_end - at);
    at = line_end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    record = TextRecord{};
    switch (read(line, record, problem)) {
      case LineKind::kSkipped:
        continue;
      case LineKind::kLast:
        piece.ended = true;
        return;
      case LineKind::kMalformed:
        piece.failed = true;
        piece.failed_line = line_number;
        piece.what = std::move(problem);
        return;
      case LineKind::kRecord:
        break;
    }
    if (!MakeRoom(piece, MostRecordBytes(line, record, lines_as_names))) {
      piece.out_of_memory = true;
      return;
    }
    char* const out = piece.block.data() + piece.size;
    piece.size += static_cast<std::size_t>(WriteRecord(line, record, lines_as_names, out) - out);
  }
}

// The starts of `count` pieces of `text`, each after a line feed (or at 0), in order, without
// repeats.
std::vector<std::size_t> PieceStarts(std::string_view text, std::size_t count) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t target = std::max(starts.back(), text.size() / count * i);
    const std::size_t feed = text.find('\n', target);
    if (feed == std::string_view::npos || feed + 1 >= text.size()) break;
    if (feed + 1 > starts.back()) starts.push_back(feed + 1);
  }
  return starts;
}

// The pieces joined into one text.
bool Join(std::vector<Piece>& pieces, InputText& converted) {
  if (pieces.size() == 1) {
    converted = InputText::Adopt(std::move(pieces[0].block), pieces[0].size);
    return true;
  }
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += piece.size;
  PageBlock block;
  if (!block.Reserve(total + InputText::kPadding)) return false;
  std::size_t at = 0;
  for (Piece& piece : pieces) {
    if (piece.size != 0) std::memcpy(block.data() + at, piece.block.data(), piece.size);
    at += piece.size;
    piece.block.Release();
  }
  converted = InputText::Adopt(std::move(block), total);
  return true;
}

std::string ReadItWith(std::string_view title, std::string_view name) {
  return " (it looks like " + std::string(title) + ": read it with -i " + std::string(name) + ")";
}

}  // namespace

LineReader ReaderOf(InputFormat format) {
  switch (format) {
    case InputFormat::kBed:
      return ReadBedLine;
    case InputFormat::kGff:
      return ReadGffLine;
    case InputFormat::kVcf:
      return ReadVcfLine;
    case InputFormat::kPaf:
      return ReadPafLine;
    case InputFormat::kBlast:
      return ReadBlastLine;
    case InputFormat::kHits:
    case InputFormat::kSam:  // records, not lines: see formats/sam.h
      break;
  }
  return nullptr;
}

bool ConvertText(std::string_view text, const ConvertOptions& options, int threads,
                 InputText& converted, Error& error) {
  const std::size_t pieces = threads > 1 ? std::min(4 * static_cast<std::size_t>(threads),
                                                    text.size() / limits::kLeastChunk)
                                         : 1;
  return ConvertTextInPieces(text, options, threads, std::max<std::size_t>(pieces, 1), converted,
                             error);
}

bool ConvertTextInPieces(std::string_view text, const ConvertOptions& options, int threads,
                         std::size_t count, InputText& converted, Error& error) {
  const LineReader read = ReaderOf(options.format);
  const std::vector<std::size_t> starts = PieceStarts(text, count);
  std::vector<Piece> pieces(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    pieces[i].begin = starts[i];
    pieces[i].end = i + 1 < starts.size() ? starts[i + 1] : text.size();
  }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    try {
      ConvertPiece(text, read, options.lines_as_names, pieces[i]);
    } catch (const std::bad_alloc&) {
      pieces[i].out_of_memory = true;
    }
  }
  // The first piece that failed or ended the records, in text order: the pieces after it are
  // not part of the result.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.out_of_memory) {
      error = Error::OutOfMemory("");
      return false;
    }
    if (piece.failed) {
      const auto before = static_cast<std::uint64_t>(
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(piece.begin), '\n'));
      error = {ErrorKind::kInput, "", before + piece.failed_line + 1, piece.what};
      return false;
    }
    if (piece.ended) {
      pieces.resize(i + 1);
      break;
    }
  }
  if (!Join(pieces, converted)) {
    error = Error::OutOfMemory("");
    return false;
  }
  return true;
}

namespace {

bool IsWhole(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AllWhole(const TabFields& fields, std::initializer_list<std::size_t> columns) {
  return std::all_of(columns.begin(), columns.end(),
                     [&](std::size_t n) { return IsWhole(fields(n)); });
}

bool IsStrand(std::string_view text) { return text == "+" || text == "-"; }

bool IsBases(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::strchr("ACGTNacgtn*", c) != nullptr && c != '\0';
  });
}

bool LooksLikePaf(const TabFields& fields) {
  return fields.count >= 12 && AllWhole(fields, {2, 3, 4, 7, 8, 9}) && IsStrand(fields(5));
}

bool LooksLikeBlast(const TabFields& fields) {
  if (fields.count != 12) return false;
  for (const std::size_t n : {3, 7, 8, 9, 10, 11, 12}) {
    if (!IsNumberValue(fields(n))) return false;
  }
  return true;
}

bool LooksLikeGff(const TabFields& fields) {
  return fields.count == 9 && AllWhole(fields, {4, 5}) &&
         (IsStrand(fields(7)) || fields(7) == "." || fields(7) == "?");
}

bool LooksLikeVcf(const TabFields& fields) {
  return fields.count >= 8 && AllWhole(fields, {2}) && IsBases(fields(4));
}

bool LooksLikeBed(const TabFields& fields) { return fields.count >= 3 && AllWhole(fields, {2, 3}); }

}  // namespace

std::string FormatHint(std::string_view start) {
  if (start.starts_with(std::string_view("BAM\1", 4))) {
    return ReadItWith("BAM", "sam");
  }
  if (start.starts_with("@HD\t") || start.starts_with("@SQ\t")) {
    return ReadItWith("SAM", "sam");
  }
  if (start.starts_with("##fileformat=VCF")) return ReadItWith("VCF", "vcf");
  if (start.starts_with("##gff-version")) return ReadItWith("GFF", "gff");
  return "";
}

std::string LineHint(std::string_view line) {
  line = line.substr(0, kHintLineBytes);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const TabFields fields = SplitTabs(line);
  if (LooksLikePaf(fields)) return ReadItWith("PAF", "paf");
  if (LooksLikeBlast(fields)) return ReadItWith("BLAST tabular", "blast");
  if (LooksLikeGff(fields)) return ReadItWith("GFF", "gff");
  if (LooksLikeVcf(fields)) return ReadItWith("VCF", "vcf");
  if (LooksLikeBed(fields)) return ReadItWith("BED", "bed");
  return "";
}

std::string RefusalHint(std::string_view start, std::string_view line) {
  std::string hint = FormatHint(start);
  return hint.empty() ? LineHint(line) : hint;
}

std::string_view LineOfText(std::string_view text, std::uint64_t number) {
  std::size_t begin = 0;
  for (std::uint64_t line = 1; line < number; ++line) {
    const std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) return {};
    begin = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  if (number == 0 || begin > text.size()) return {};
  const std::size_t end = std::min(text.find_first_of("\r\n", begin), text.size());
  return text.substr(begin, std::min(end - begin, kHintLineBytes));
}

std::uint64_t LineOfOffset(std::string_view text, std::uint64_t offset) {
  std::uint64_t line = 1;
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
  for (std::size_t i = 0; i < end; ++i) {
    const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (text[i] == '\n' || (text[i] == '\r' && !crlf)) ++line;
  }
  return line;
}

std::uint64_t LineOfRecord(std::string_view text, const ConvertOptions& options,
                           std::uint64_t record) {
  const LineReader read = ReaderOf(options.format);
  TextRecord found;
  std::string problem;
  std::uint64_t records = 0;
  std::uint64_t line = 1;
  for (std::size_t at = 0; at < text.size(); ++line) {
    const std::size_t feed = std::min(text.find('\n', at), text.size());
    std::string_view words = text.substr(at, feed - at);
    at = feed + 1;
    if (words.ends_with('\r')) words.remove_suffix(1);
    found = TextRecord{};
    if (read(words, found, problem) == LineKind::kRecord && records++ == record) return line;
  }
  return line;
}

}  // namespace hitsweep
