// VCF: eight or more tab-separated columns, a 1-based POS.
#pragma once

#include <string>
#include <string_view>

#include "formats/text_format.h"

namespace hitsweep {

// A line of VCF as a hit: ID (field 3), CHROM (1), orientation "." (variants have no strand),
// POS - 1 (2), the end, QUAL (6). The end is POS - 1 plus the length of REF (4), as bedtools
// computes it, except for a symbolic ALT (5, beginning with '<'): there INFO's (8) END wherever it
// stands in INFO, else POS - 1 plus the magnitude of its first SVLEN, else POS - 1
// (docs/input-formats.md says where bedtools differs on these). Lines beginning with '#', track
// and browser lines (as a file made for a genome browser begins) and blank lines are skipped.
// Malformed: fewer than eight fields, an empty CHROM, a REF that is not nucleotide codes (IUPAC's,
// either case), an ALT that is a number, a POS that is not a whole number from 1, an END or SVLEN
// that is not a number, an END below POS - 1: so a BED line, whose name and score stand where REF
// and ALT do, is refused.
LineKind ReadVcfLine(std::string_view line, TextRecord& record, std::string& problem);

// The value of `key` in an INFO column ("KEY=VALUE" among ';'-separated entries); false when
// there is none.
bool InfoValue(std::string_view info, std::string_view key, std::string_view& value);

}  // namespace hitsweep
