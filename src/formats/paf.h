// PAF (minimap2's pairwise mapping format): twelve tab-separated columns and optional tags,
// 0-based half-open coordinates.
#pragma once

#include <string>
#include <string_view>

#include "formats/text_format.h"

namespace hitsweep {

// A line of PAF as a hit on its target: query name (field 1), target name (6), strand (5), target
// start (8), target end (9), mapping quality (12). Track and browser lines (as a file made for a
// genome browser begins) and blank lines are skipped. Malformed: fewer than twelve fields, an empty
// target name, a target start or end that is not a whole number, an end below the start.
LineKind ReadPafLine(std::string_view line, TextRecord& record, std::string& problem);

}  // namespace hitsweep
