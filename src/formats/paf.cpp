/*
 * Turns one tab-separated line into a record, copying the names and texts only after the target's
 * columns pass their checks.
 */
#include "formats/paf.h"

namespace hitsweep {

LineKind ReadPafLine(std::string_view line, TextRecord& record, std::string& problem) {
  if (IsBrowserLine(line) || IsBlank(line)) return LineKind::kSkipped;
  const TabFields fields = SplitTabs(line);
  if (fields.count < 12) {
    problem = TooFewFields("paf", fields.count, 12);
    return LineKind::kMalformed;
  }
  // Order matters: the start just read is the lower bound for the end, so 100 to 100 passes and
  // 100 to 99 is malformed.
  if (!NotEmptyField("paf", fields, 6, "target name", problem) ||
      !ReadWholeField("paf", fields, 8, "target start", 0, record.start, problem) ||
      !ReadWholeField("paf", fields, 9, "target end", record.start, record.end, problem,
                      "the target start")) {
    return LineKind::kMalformed;
  }
  record.name = fields(1);
  record.sequence = fields(6);
  record.orientation = fields(5);
  record.value = fields(12);
  record.start_text = DecimalText(fields(8));
  record.end_text = DecimalText(fields(9));
  return LineKind::kRecord;
}

}  // namespace hitsweep
