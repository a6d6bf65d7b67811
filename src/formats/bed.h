// BED (BED3 to BED12, and bedGraph-like files with other columns after the third): chrom, start,
// end, then name, score and strand when present. Already on BED coordinates.
#pragma once

#include <string>
#include <string_view>

#include "formats/text_format.h"

namespace hitsweep {

// A line of BED as a hit: name (field 4), chrom (1), strand (6), start (2), end (3), score (5);
// an empty or missing name, strand or score is ".". Lines beginning with '#', "track" or
// "browser", and blank lines, are skipped. Malformed: fewer than three fields, an empty chrom,
// a start or end that is not a whole number, an end below the start.
LineKind ReadBedLine(std::string_view line, TextRecord& record, std::string& problem);

}  // namespace hitsweep
