// GFF3 and GTF: nine tab-separated columns, 1-based inclusive coordinates.
#pragma once

#include <string>
#include <string_view>

#include "formats/text_format.h"

namespace hitsweep {

// A line of GFF3 or GTF as a hit: the feature's ID (GFF3's "ID=" attribute) or gene_id (GTF's
// `gene_id "..."`), "." when it has neither; seqid (field 1), strand (7), start - 1 (4), end (5),
// score (6). Lines beginning with '#', track and browser lines (as a file made for a
// genome browser begins) and blank lines are skipped; "##FASTA" ends the features.
// Malformed: fewer than eight fields, an empty seqid, a start that is not a whole number from 1,
// an end that is not one no less than start - 1.
LineKind ReadGffLine(std::string_view line, TextRecord& record, std::string& problem);

// The feature's name in an attributes column: the value of GFF3's "ID=" or of GTF's gene_id
// (without its quotes), whichever comes first; empty when there is neither.
std::string_view FeatureName(std::string_view attributes);

}  // namespace hitsweep
