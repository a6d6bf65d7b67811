// BED (BED3 to BED12, and bedGraph-like files with other columns after the third): chrom, start,
// end, then name, score and strand when present. Already on BED coordinates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "formats/text_format.h"

namespace hitsweep {

// A line of BED as a hit: name (field 4), chrom (1), strand (6), start (2), end (3), score (5);
// an empty or missing name, strand or score is ".". Lines beginning with '#', "track" or
// "browser", and blank lines, are skipped. A header: start and end both words, not numbers
// (IsColumnName), as bedtools takes a first line of column names. Malformed: fewer than three
// fields, an empty chrom, a start or end that is not a whole number, an end below the start.
LineKind ReadBedLine(std::string_view line, TextRecord& record, std::string& problem);

// The room WritePlainBedRecord needs after `out` for `line`: its record, at most seven bytes
// longer, and the 16 bytes a field's copy may write past its end.
inline std::size_t MostPlainBedBytes(std::string_view line) { return line.size() + 7 + 16; }

// The quick path of the common BED line: writes at `out` the record that ReadBedLine's fields,
// written as a hit line, would give, and returns its end; or returns nullptr, having written
// nothing of use, for a line that takes ReadBedLine's path: one that begins with '#', 't' or 'b'
// (so that headers need no test), fewer than three fields, an empty field or one with a
// whitespace or control byte among the first six, a coordinate that is not 1 to 19 digits
// without a leading zero, an end below its start.
char* WritePlainBedRecord(std::string_view line, char* out);

}  // namespace hitsweep
