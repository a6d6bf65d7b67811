// BLAST tabular output (-outfmt 6, and 7 with its comment lines): twelve tab-separated columns,
// 1-based inclusive coordinates, a minus-strand hit's subject start after its end.
#pragma once

#include <string>
#include <string_view>

#include "formats/text_format.h"

namespace hitsweep {

// A line of BLAST tabular output as a hit on its subject: qseqid (field 1), sseqid (2), strand
// "-" when sstart (9) is past send (10) and "+" otherwise, min(sstart, send) - 1,
// max(sstart, send), evalue (11). Lines beginning with '#', track and browser lines (as a file made
// for a genome browser begins) and blank lines are skipped. Malformed: fewer than twelve fields, an
// empty sseqid, an sstart or send that is not a whole number from 1.
LineKind ReadBlastLine(std::string_view line, TextRecord& record, std::string& problem);

}  // namespace hitsweep
