#include "formats/bed.h"

namespace hitsweep {

LineKind ReadBedLine(std::string_view line, TextRecord& record, std::string& problem) {
  if (line.starts_with('#') || BeginsWithWord(line, "track") || BeginsWithWord(line, "browser") ||
      IsBlank(line)) {
    return LineKind::kSkipped;
  }
  const TabFields fields = SplitTabs(line);
  if (fields.count < 3) {
    problem = TooFewFields("bed", fields.count, 3);
    return LineKind::kMalformed;
  }
  if (!NotEmptyField("bed", fields, 1, "chrom", problem) ||
      !ReadWholeField("bed", fields, 2, "start", 0, record.start, problem) ||
      !ReadWholeField("bed", fields, 3, "end", record.start, record.end, problem, "the start")) {
    return LineKind::kMalformed;
  }
  record.sequence = fields(1);
  record.name = fields(4);
  record.value = fields(5);
  record.orientation = fields(6);
  return LineKind::kRecord;
}

}  // namespace hitsweep
