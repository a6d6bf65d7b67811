/*
 * Checks one tab-separated line and fills the caller's record from it only once the needed fields
 * have passed.
 */
#include "formats/blast.h"

#include <algorithm>

namespace hitsweep {

LineKind ReadBlastLine(std::string_view line, TextRecord& record, std::string& problem) {
  if (line.starts_with('#') || IsBrowserLine(line) || IsBlank(line)) return LineKind::kSkipped;
  const TabFields fields = SplitTabs(line);
  if (fields.count < 12) {
    problem = TooFewFields("blast", fields.count, 12);
    return LineKind::kMalformed;
  }
  std::uint64_t subject_start = 0;
  std::uint64_t subject_end = 0;
  if (!NotEmptyField("blast", fields, 2, "sseqid", problem) ||
      !ReadWholeField("blast", fields, 9, "sstart", 1, subject_start, problem) ||
      !ReadWholeField("blast", fields, 10, "send", 1, subject_end, problem)) {
    return LineKind::kMalformed;
  }
  record.name = fields(1);
  record.sequence = fields(2);
  // Equal ends, a one-base hit, count as "+".
  record.orientation = subject_start > subject_end ? "-" : "+";
  // Both ends are at least 1, so the subtraction cannot wrap: sstart 200 and send 101 give "-",
  // 100 and 200. No start_text is set, as the line's own digits may differ from this value.
  record.start = std::min(subject_start, subject_end) - 1;
  record.end = std::max(subject_start, subject_end);
  record.value = fields(11);
  return LineKind::kRecord;
}

}  // namespace hitsweep
