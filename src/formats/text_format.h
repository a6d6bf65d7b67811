// Text formats: what the readers of BED, GFF, VCF, PAF and BLAST share. Each reader turns one line
// of its format into a TextRecord, the six fields of a hit on BED coordinates (0-based,
// half-open), or says that the line is skipped, ends the records, or is malformed and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/input_format.h"

namespace hitsweep {

// One line as a hit: its texts as the line holds them (`name`, `orientation` and `value` may be
// empty: they are then written as "."), its coordinates on BED's.
struct TextRecord {
  std::string_view name;
  std::string_view sequence;
  std::string_view orientation;
  std::string_view value;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // The coordinates as the line writes them, where that is the decimal form the record is
  // written in (no leading zero), so that they are copied instead of formatted; empty otherwise.
  std::string_view start_text;
  std::string_view end_text;
};

// What a line is to its format's reader.
enum class LineKind {
  kRecord,     // a record, in the TextRecord
  kSkipped,    // a header, comment, track or empty line
  kLast,       // ends the records (GFF's ##FASTA): nothing after it is read
  kMalformed,  // not a line of the format: the problem says why
  // Words where the coordinates stand (BED's "chrom start end", as pandas writes a frame): a line
  // of column names when it is the first that is not skipped, itself skipped; anywhere else
  // malformed, as the problem says.
  kHeader,
};

// A reader of one format: `line` without its line end (nor a carriage return before it).
using LineReader = LineKind (*)(std::string_view line, TextRecord& record, std::string& problem);

// The tab-separated fields of a line: where the first kMostFields of them lie, and how many
// there are. The places past `count` are left unset: a line's split writes only what it finds.
struct TabFields {
  static constexpr std::size_t kMostFields = 16;
  std::size_t count = 0;

  // Field `n`, counting from 1 as the formats do; empty past the last.
  std::string_view operator()(std::size_t n) const {
    if (n < 1 || n > count || n > kMostFields) return {};
    return {line + begin[n - 1], end[n - 1] - begin[n - 1]};
  }

  const char* line = nullptr;
  std::size_t begin[kMostFields];
  std::size_t end[kMostFields];
};
TabFields SplitTabs(std::string_view line);

// "FORMAT line has N fields, expected at least LEAST (tab-separated)".
std::string TooFewFields(std::string_view format, std::size_t count, std::size_t least);
// "FORMAT field N (NAME) is 'FOUND', expected EXPECTED".
std::string FieldProblem(std::string_view format, std::size_t n, std::string_view name,
                         std::string_view found, std::string_view expected);

// "FORMAT field N (NAME) 'FOUND' is larger than 18446744073709551615": a whole number past the
// largest coordinate, worded as the hit format words it.
std::string FieldTooLarge(std::string_view format, std::size_t n, std::string_view name,
                          std::string_view found);

// Field `n` of `fields` as a coordinate: a whole number below 2^64, at least `least` (which
// `least_is`, when given, names: "the start"). Sets `problem` (with FieldTooLarge for a whole
// number past 2^64 - 1, else with FieldProblem, expecting "a whole number", and the least when
// the text is one) and returns false otherwise.
bool ReadWholeField(std::string_view format, const TabFields& fields, std::size_t n,
                    std::string_view name, std::uint64_t least, std::uint64_t& value,
                    std::string& problem, std::string_view least_is = {});

// `text`, a coordinate that ReadWholeField read, when it is written as FormatUnsigned writes its
// value (no leading zero); empty otherwise.
std::string_view DecimalText(std::string_view text);

// Field `n` must not be empty (a sequence name).
bool NotEmptyField(std::string_view format, const TabFields& fields, std::size_t n,
                   std::string_view name, std::string& problem);

// True for a line that begins with `word` followed by whitespace or the line's end (BED's
// "track" and "browser").
bool BeginsWithWord(std::string_view line, std::string_view word);

// A genome browser's "track" or "browser" line, which a file made for one may begin with, in any
// format.
bool IsBrowserLine(std::string_view line);

// A text that stands for a column's name, not a value: not empty and not a number.
bool IsColumnName(std::string_view text);

// A line with nothing but whitespace.
bool IsBlank(std::string_view line);

// A text as one word of the hit format: every whitespace byte written %XX (two upper-case hex
// digits), as GFF3 escapes them, and also '%' itself when `escape_percent` (so that DecodeWord
// gives the text back exactly); "." for an empty text. EncodedSize is the most it writes.
char* EncodeWord(std::string_view text, bool escape_percent, char* out);
inline std::size_t EncodedSize(std::string_view text) { return 3 * text.size() + 1; }
// The text that EncodeWord(text, true, ...) wrote as `word`, appended to `out`: every %XX of two
// hex digits made its byte again (the "." of an empty text stays ".").
void DecodeWord(std::string_view word, std::string& out);
// DecodeWord to `out`, which has room for `word.size()` bytes; returns the end of what it wrote.
char* DecodeWordTo(std::string_view word, char* out);

}  // namespace hitsweep
