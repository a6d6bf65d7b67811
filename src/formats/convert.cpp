#include "formats/convert.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "base/memory.h"
#include "base/thresholds.h"
#include "formats/bed.h"
#include "formats/input_formats.h"
#include "hits/lines.h"
#include "hits/number_format.h"
#include "hits/numbers.h"

namespace hitsweep {

namespace {

// The hit-format text of one piece of the input, and how its conversion ended. Converting in
// place, the piece's lines are written over its own bytes of the input (`in_place` of them from
// `begin`) for as long as each fits before the line that follows it; from the first that does
// not, the rest go to `block`, which holds the whole piece when not converting in place.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  char* own_bytes = nullptr;  // the input's bytes, writable, when converting in place
  std::size_t room_end = 0;   // in place, no byte is written at or past it
  std::size_t in_place = 0;
  PageBlock block;
  std::size_t size = 0;
  std::string scratch;  // a record's line before it is put in place
  std::size_t lines = 0;
  bool failed = false;
  bool out_of_memory = false;
  std::string what;
  bool ended = false;  // a line that ends the records was found
  // Where the piece's first record or header begins, SIZE_MAX before one is found; and the
  // header, when it is that line: its line in the piece (from 1, 0 when none), its start, and
  // what is wrong with it as a record, should a record come before the piece.
  std::size_t first = SIZE_MAX;
  std::size_t header_line = 0;
  std::string header;
  std::string header_problem;
};

// The most bytes a record's line takes, its texts being those of `line` and `record`.
std::size_t MostRecordBytes(std::string_view line, const TextRecord& record, bool lines_as_names) {
  const std::size_t name = lines_as_names ? EncodedSize(line) : EncodedSize(record.name);
  return name + EncodedSize(record.sequence) + EncodedSize(record.orientation) +
         EncodedSize(record.value) + 2 * 20 + 6;
}

// A coordinate: copied from the line when it is already in decimal form, else formatted.
char* WriteCoordinate(std::uint64_t value, std::string_view text, char* p) {
  if (text.empty()) return FormatUnsigned(value, p);
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

char* WriteRecord(std::string_view line, const TextRecord& record, bool lines_as_names, char* p) {
  p = lines_as_names ? EncodeWord(line, true, p) : EncodeWord(record.name, false, p);
  *p++ = '\t';
  p = EncodeWord(record.sequence, false, p);
  *p++ = '\t';
  p = EncodeWord(record.orientation, false, p);
  *p++ = '\t';
  p = WriteCoordinate(record.start, record.start_text, p);
  *p++ = '\t';
  p = WriteCoordinate(record.end, record.end_text, p);
  *p++ = '\t';
  p = EncodeWord(record.value, false, p);
  *p++ = '\n';
  return p;
}

// Room for `bytes` more in the piece's block, and the padding of an InputText after them; a
// first block holds about the rest of the piece from `at`, as most lines give a record of about
// their own length.
bool MakeRoom(Piece& piece, std::size_t at, std::size_t bytes) {
  const std::size_t least = piece.size + bytes + InputText::kPadding;
  if (least <= piece.block.capacity()) return true;
  if (piece.block.capacity() == 0) {
    const std::size_t rest = piece.end - std::min(at, piece.end);
    const std::size_t first = std::max(least, rest + rest / 64 + bytes + InputText::kPadding);
    return piece.block.Grow(first, std::min(first, std::max<std::size_t>(least, 4096)));
  }
  return piece.block.Grow(std::max(least, 2 * piece.block.capacity()), least);
}

// Puts the `bytes` of a record made at `made`, of the line at `at` whose successor starts at
// `next`: over the input's own bytes when it fits before `next`, else (and from then on) in the
// piece's block.
bool PutMade(const char* made, std::size_t bytes, std::size_t at, std::size_t next, Piece& piece) {
  if (piece.own_bytes != nullptr && piece.size == 0) {
    const std::size_t to = piece.begin + piece.in_place;
    if (to + bytes <= std::min(next, piece.room_end)) {
      std::memcpy(piece.own_bytes + to, made, bytes);
      piece.in_place += bytes;
      return true;
    }
  }
  if (!MakeRoom(piece, at, bytes)) return false;
  std::memcpy(piece.block.data() + piece.size, made, bytes);
  piece.size += bytes;
  return true;
}

// Room for `bytes` in the piece's scratch.
char* Scratch(Piece& piece, std::size_t bytes) {
  if (piece.scratch.size() < bytes) piece.scratch.resize(bytes);
  return piece.scratch.data();
}

// The line's record, made aside first: in place, its texts are read from the bytes it goes over.
bool PutRecord(std::string_view line, const TextRecord& record, bool lines_as_names, std::size_t at,
               std::size_t next, Piece& piece) {
  char* const made = Scratch(piece, MostRecordBytes(line, record, lines_as_names));
  const auto bytes =
      static_cast<std::size_t>(WriteRecord(line, record, lines_as_names, made) - made);
  return PutMade(made, bytes, at, next, piece);
}

// The record of a line that its format's quick path writes; false, with nothing put, when the
// line is not one it takes.
bool PutQuickRecord(std::string_view line, std::size_t at, std::size_t next, Piece& piece,
                    bool& out_of_memory) {
  char* const made = Scratch(piece, MostPlainBedBytes(line));
  const char* const end = WritePlainBedRecord(line, made);
  if (end == nullptr) return false;
  out_of_memory = !PutMade(made, static_cast<std::size_t>(end - made), at, next, piece);
  return true;
}

void ConvertPiece(std::string_view text, LineReader read, bool quick_bed, bool lines_as_names,
                  Piece& piece) {
  TextRecord record;
  std::string problem;
  LineWalker lines(text.substr(0, piece.end), piece.begin);
  for (std::string_view line; lines.Next(line);) {
    const auto line_start = static_cast<std::size_t>(line.data() - text.data());
    const std::size_t at = lines.at();
    bool out_of_memory = false;
    if (quick_bed && PutQuickRecord(line, line_start, at, piece, out_of_memory)) {
      if (out_of_memory) {
        piece.out_of_memory = true;
        return;
      }
      piece.first = std::min(piece.first, line_start);
      ++piece.lines;
      continue;
    }
    record = TextRecord{};
    const LineKind kind = read(line, record, problem);
    if (kind == LineKind::kHeader && piece.first == SIZE_MAX) {
      // The header, unless a record came before the piece: that is known once every piece is.
      piece.first = line_start;
      piece.header_line = piece.lines + 1;
      piece.header = line.substr(0, kHintLineBytes);
      piece.header_problem = std::move(problem);
      ++piece.lines;
      continue;
    }
    switch (kind) {
      case LineKind::kSkipped:
        ++piece.lines;
        continue;
      case LineKind::kLast:
        piece.ended = true;
        return;
      case LineKind::kMalformed:
      case LineKind::kHeader:
        piece.failed = true;
        piece.what = std::move(problem);
        return;
      case LineKind::kRecord:
        break;
    }
    piece.first = std::min(piece.first, line_start);
    if (!PutRecord(line, record, lines_as_names, line_start, at, piece)) {
      piece.out_of_memory = true;
      return;
    }
    ++piece.lines;
  }
}

// The starts of `count` pieces of `text`, each after a line end (or at 0), in order, without
// repeats.
std::vector<std::size_t> PieceStarts(std::string_view text, std::size_t count) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t target = std::max(starts.back(), text.size() / count * i);
    LineWalker rest(text, target);
    std::string_view line;
    if (!rest.Next(line) || rest.at() >= text.size()) break;
    if (rest.at() > starts.back()) starts.push_back(rest.at());
  }
  return starts;
}

std::size_t JoinedSize(const std::vector<Piece>& pieces) {
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += piece.in_place + piece.size;
  return total;
}

// Whether the pieces can be moved down into one text in the input's block, in order: each
// piece's block put after its bytes in place must end before the next piece's bytes begin, and
// the whole before the block's padding.
bool CompactsInPlace(const std::vector<Piece>& pieces, std::size_t capacity) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    at += pieces[i].in_place + pieces[i].size;
    const std::size_t limit =
        i + 1 < pieces.size() ? pieces[i + 1].begin : capacity - InputText::kPadding;
    if (at > limit) return false;
  }
  return true;
}

void CompactInPlace(std::vector<Piece>& pieces, char* bytes) {
  std::size_t at = 0;
  for (Piece& piece : pieces) {
    // The first piece, and any after pieces that kept their length, are where they belong.
    if (piece.in_place != 0 && at != piece.begin) {
      std::memmove(bytes + at, bytes + piece.begin, piece.in_place);
    }
    at += piece.in_place;
    if (piece.size != 0) std::memcpy(bytes + at, piece.block.data(), piece.size);
    at += piece.size;
    piece.block.Release();
  }
}

// The pieces joined into one text: in `input` (the block the text was converted in, or none)
// where they fit, else in a block of their own.
bool Join(std::vector<Piece>& pieces, PageBlock& input, InputText& converted) {
  const std::size_t total = JoinedSize(pieces);
  if (input.data() != nullptr && CompactsInPlace(pieces, input.capacity())) {
    CompactInPlace(pieces, input.data());
    // Lines longer than their records (BED12, SAM-like PAF) leave room to give back.
    input.Shrink(total + InputText::kPadding);
    converted = InputText::Adopt(std::move(input), total);
    return true;
  }
  if (input.data() == nullptr && pieces.size() == 1 && pieces[0].block.data() != nullptr) {
    converted = InputText::Adopt(std::move(pieces[0].block), pieces[0].size);
    return true;
  }
  PageBlock block;
  if (!block.Reserve(total + InputText::kPadding)) return false;
  std::size_t at = 0;
  for (Piece& piece : pieces) {
    if (piece.in_place != 0)
      std::memcpy(block.data() + at, input.data() + piece.begin, piece.in_place);
    at += piece.in_place;
    if (piece.size != 0) std::memcpy(block.data() + at, piece.block.data(), piece.size);
    at += piece.size;
    piece.block.Release();
  }
  input.Release();
  converted = InputText::Adopt(std::move(block), total);
  return true;
}

// Converts the pieces of `text` starting at `starts`, in `own` (the block that holds `text`,
// writable) when it is given, and joins them: the first piece that failed or ended the records,
// in text order, decides; a header after the first record, in a piece of its own, fails there.
bool ConvertPieces(std::string_view text, const std::vector<std::size_t>& starts,
                   const ConvertOptions& options, int threads, PageBlock& own, TextLead& lead,
                   InputText& converted, Error& error, const TextPlace& place) {
  const LineReader read = ReaderOf(options.format);
  // A whole line as a name is made by the reader's path alone.
  const bool quick_bed = options.format == InputFormat::kBed && !options.lines_as_names;
  std::vector<Piece> pieces(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    Piece& piece = pieces[i];
    piece.begin = starts[i];
    piece.end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    piece.own_bytes = own.data();
    // The last line of the text may lack its line feed, which its record has: the padding's
    // room past the text holds it.
    const bool last = i + 1 == starts.size();
    piece.room_end = !last                   ? piece.end
                     : own.data() != nullptr ? own.capacity() - InputText::kPadding
                                             : 0;
  }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    try {
      ConvertPiece(text, read, quick_bed, options.lines_as_names, pieces[i]);
    } catch (const std::bad_alloc&) {
      pieces[i].out_of_memory = true;
    }
  }
  std::uint64_t lines_before = 0;
  bool after_first = lead.after_first;
  lead.first = SIZE_MAX;
  lead.header_line = 0;
  lead.header.clear();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& piece = pieces[i];
    if (piece.out_of_memory) {
      error = Error::OutOfMemory("");
      return FailedAt(place, error);
    }
    if (piece.header_line != 0 && after_first) {
      error = {ErrorKind::kInput, "", lines_before + piece.header_line,
               std::move(piece.header_problem)};
      return FailedAt(place, error);
    }
    if (piece.header_line != 0) {
      lead.header_line = lines_before + piece.header_line;
      lead.header = std::move(piece.header);
    }
    if (piece.first != SIZE_MAX) {
      lead.first = std::min(lead.first, piece.first);
      after_first = true;
    }
    if (piece.failed) {
      error = {ErrorKind::kInput, "", lines_before + piece.lines + 1, piece.what};
      return FailedAt(place, error);
    }
    if (piece.ended) {
      pieces.resize(i + 1);
      break;
    }
    lines_before += piece.lines;
  }
  if (!Join(pieces, own, converted)) {
    error = Error::OutOfMemory("");
    return FailedAt(place, error);
  }
  return true;
}

std::size_t PieceCount(std::size_t bytes, int threads) {
  const std::size_t pieces =
      threads > 1 ? std::min(4 * static_cast<std::size_t>(threads), bytes / limits::kLeastChunk)
                  : 1;
  return std::max<std::size_t>(pieces, 1);
}

std::string ReadItWith(std::string_view title, std::string_view name) {
  return " (it looks like " + std::string(title) + ": read it with -i " + std::string(name) + ")";
}

// The hint at `format`, by its title.
std::string ReadItWith(InputFormat format) {
  return ReadItWith(InputFormatTitle(format), InputFormatName(format));
}

}  // namespace

bool ConvertText(std::string_view text, const ConvertOptions& options, int threads, TextLead& lead,
                 InputText& converted, Error& error, const TextPlace& place) {
  return ConvertTextInPieces(text, options, threads, PieceCount(text.size(), threads), lead,
                             converted, error, place);
}

bool ConvertTextInPieces(std::string_view text, const ConvertOptions& options, int threads,
                         std::size_t count, TextLead& lead, InputText& converted, Error& error,
                         const TextPlace& place) {
  PageBlock none;
  return ConvertPieces(text, PieceStarts(text, count), options, threads, none, lead, converted,
                       error, place);
}

bool ConvertTextInPlace(InputText&& text, const ConvertOptions& options, int threads,
                        TextLead& lead, InputText& converted, Error& error,
                        const TextPlace& place) {
  const std::size_t pieces = PieceCount(text.size(), threads);
  return ConvertTextInPlaceInPieces(std::move(text), options, threads, pieces, lead, converted,
                                    error, place);
}

bool ConvertTextInPlaceInPieces(InputText&& text, const ConvertOptions& options, int threads,
                                std::size_t count, TextLead& lead, InputText& converted,
                                Error& error, const TextPlace& place) {
  // An empty text has no block of its own to write in.
  if (text.size() == 0) {
    return ConvertTextInPieces({}, options, threads, count, lead, converted, error, place);
  }
  const std::size_t size = text.size();
  PageBlock own = std::move(text).TakeBlock();
  const std::string_view bytes(own.data(), size);
  return ConvertPieces(bytes, PieceStarts(bytes, count), options, threads, own, lead, converted,
                       error, place);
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
    return ReadItWith("BAM", InputFormatName(InputFormat::kSam));
  }
  if (start.starts_with("@HD\t") || start.starts_with("@SQ\t")) {
    return ReadItWith("SAM", InputFormatName(InputFormat::kSam));
  }
  if (start.starts_with("##fileformat=VCF")) return ReadItWith(InputFormat::kVcf);
  if (start.starts_with("##gff-version")) return ReadItWith(InputFormat::kGff);
  return "";
}

std::string LineHint(std::string_view line) {
  line = line.substr(0, kHintLineBytes);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const TabFields fields = SplitTabs(line);
  if (LooksLikePaf(fields)) return ReadItWith(InputFormat::kPaf);
  if (LooksLikeBlast(fields)) return ReadItWith(InputFormat::kBlast);
  if (LooksLikeGff(fields)) return ReadItWith(InputFormat::kGff);
  if (LooksLikeVcf(fields)) return ReadItWith(InputFormat::kVcf);
  if (LooksLikeBed(fields)) return ReadItWith(InputFormat::kBed);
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
  LineWalker lines(text);
  for (std::string_view words; lines.Next(words); ++line) {
    found = TextRecord{};
    if (read(words, found, problem) == LineKind::kRecord && records++ == record) return line;
  }
  return line;
}

}  // namespace hitsweep
