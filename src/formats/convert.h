// Conversion: a text format's lines made into the hit format, which the hit reader then reads as
// it reads any hit file. A reader of another format (SAM's lines, or BAM's records once
// decompressed) takes its place here by producing the same TextRecords, and so the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formats/text_format.h"
#include "hits/text.h"

namespace hitsweep {

// The bytes of a line that a message shows of it at most, and that are kept of one for a message
// (LineHint, the header skipped): a line's fields of another format lie well within them, and a
// run reading in chunks keeps no more of a line that began in an earlier chunk.
inline constexpr std::size_t kHintLineBytes = 1024;

// The lines of an input before its first record, for a text that is the input or a part of it (a
// chunk within a memory limit). A header of column names (LineKind::kHeader) is skipped only as
// the input's first line that is neither a record nor skipped otherwise; a later one is malformed.
struct TextLead {
  // In: a record or the header came before the text, so that no line of it is the header.
  bool after_first = false;
  // Out: where the text's first record or header begins; SIZE_MAX when it has neither.
  std::size_t first = SIZE_MAX;
  // Out: the header skipped, its line in the text (from 1), 0 when there is none; and its first
  // kHintLineBytes bytes.
  std::uint64_t header_line = 0;
  std::string header;
};

// Converts the lines of `text` into `converted`: for each record, in input order, one line
// "NAME\tSEQUENCE\tORIENTATION\tSTART\tEND\tVALUE\n", each text through EncodeWord (so that a
// word holds no whitespace and an empty text is "."), the coordinates in decimal. Lines end with a
// line feed, a CRLF pair or a carriage return alone (or the text's end), as the hit reader has
// them (hits/lines.h). The text is cut at line ends into pieces converted on `threads` threads at
// once and joined in order: the result and the error are the same for every number. `lead` says
// whether a record came before the text, and is told where its first record or header is and the
// header skipped. Returns false, with `error.line` the malformed line (counting from 1, the first
// in text order) and `error.what` what is wrong with it, or with "out of memory" and no line;
// the error names the file of `place` and counts its line through the input the text is part of.
bool ConvertText(std::string_view text, const ConvertOptions& options, int threads, TextLead& lead,
                 InputText& converted, Error& error, const TextPlace& place = {});

// ConvertText with the text cut into `pieces` pieces (for tests; ConvertText cuts one for one
// thread and four for each of several).
bool ConvertTextInPieces(std::string_view text, const ConvertOptions& options, int threads,
                         std::size_t pieces, TextLead& lead, InputText& converted, Error& error,
                         const TextPlace& place = {});

// ConvertText over the text's own bytes: each piece's records are written over its lines while
// each fits before the line after it (BED6 and longer lines, PAF and BLAST lines do), the rest of
// a piece into a block of its own, and the pieces moved together in order; only when they do not
// fit there (BED3, whose records are longer than its lines) are they joined in a new block. The
// text is used up either way, and the result and the error are those of ConvertText.
bool ConvertTextInPlace(InputText&& text, const ConvertOptions& options, int threads,
                        TextLead& lead, InputText& converted, Error& error,
                        const TextPlace& place = {});

// ConvertTextInPlace with the text cut into `pieces` pieces (for tests).
bool ConvertTextInPlaceInPieces(InputText&& text, const ConvertOptions& options, int threads,
                                std::size_t pieces, TextLead& lead, InputText& converted,
                                Error& error, const TextPlace& place = {});

// The bytes of a text's start that FormatHint looks at.
inline constexpr std::size_t kHintBytes = 16;

// For a text that the hit reader refused, whose first bytes are `start` (at least kHintBytes of
// them where the text has that many): " (it looks like FORMAT: read it with -i NAME)" when they
// are a header of another format (a SAM, VCF or GFF header, a BAM's magic), empty otherwise. It
// looks at the text's start alone, so that a run reading the text whole and one reading it in
// chunks give the same message.
std::string FormatHint(std::string_view start);

// For the line that the hit reader refused (without its line end; past kHintLineBytes it is not
// looked at): the hint of FormatHint when that line is a data line of a format that -i reads,
// judged on its tab-separated fields, empty otherwise. The first that fits, in this order:
// PAF (12 or more fields, 2, 3, 4, 7, 8 and 9 whole numbers, 5 a strand), BLAST (12 fields,
// 3 and 7 to 12 numbers), GFF (9 fields, 4 and 5 whole numbers, 7 a strand or '.'), VCF (8 or
// more fields, 2 a whole number, 4 bases), BED (3 or more fields, 2 and 3 whole numbers).
std::string LineHint(std::string_view line);

// The hint for a text refused at a line: FormatHint of its `start` when that gives one, else
// LineHint of the refused `line`.
std::string RefusalHint(std::string_view start, std::string_view line);

// Line `number` (counting from 1, lines ended by a line feed, a CRLF pair or a carriage return
// alone, as the hit reader counts them) of `text`, without its line end and cut to
// kHintLineBytes; empty when the text has no such line.
std::string_view LineOfText(std::string_view text, std::uint64_t number);

// The line (counting from 1, ended as LineOfText ends them) that holds byte `offset` of `text`.
std::uint64_t LineOfOffset(std::string_view text, std::uint64_t offset);

// The line of `text`, in the text format of `options`, that ConvertText made its record `record`
// of (counting from 0): line ends as ConvertText finds them.
std::uint64_t LineOfRecord(std::string_view text, const ConvertOptions& options,
                           std::uint64_t record);

}  // namespace hitsweep
