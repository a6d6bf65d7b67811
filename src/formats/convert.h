// Conversion: a text format's lines made into the hit format, which the hit reader then reads as
// it reads any hit file. A reader of another format (SAM's lines, or BAM's records once
// decompressed) takes its place here by producing the same TextRecords, and so the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formats/text_format.h"
#include "hits/text.h"

namespace hitsweep {

// The reader of the lines of `format` (not kHits).
LineReader ReaderOf(InputFormat format);

// Converts the lines of `text` into `converted`: for each record, in input order, one line
// "NAME\tSEQUENCE\tORIENTATION\tSTART\tEND\tVALUE\n", each text through EncodeWord (so that a
// word holds no whitespace and an empty text is "."), the coordinates in decimal. Lines end with a
// line feed (or the text's end); a carriage return before it is not part of the line. The text is
// cut at line ends into pieces converted on `threads` threads at once and joined in order: the
// result and the error are the same for every number. Returns false, with `error.line` the
// malformed line (counting from 1, the first in text order) and `error.what` what is wrong with
// it, or with "out of memory" and no line; `error.file` is left empty.
bool ConvertText(std::string_view text, const ConvertOptions& options, int threads,
                 InputText& converted, Error& error);

// ConvertText with the text cut into `pieces` pieces (for tests; ConvertText cuts one for one
// thread and four for each of several).
bool ConvertTextInPieces(std::string_view text, const ConvertOptions& options, int threads,
                         std::size_t pieces, InputText& converted, Error& error);

// For a text that the hit reader refused at line `line`: " (it looks like FORMAT: read it with
// -i NAME)" when its start or that line is typical of another format (a BAM's magic, a SAM, VCF
// or GFF header, a BED, PAF or BLAST line), empty otherwise.
std::string FormatHint(std::string_view text, std::uint64_t line);

}  // namespace hitsweep
