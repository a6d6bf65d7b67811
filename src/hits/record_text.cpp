/*
 * Cuts a stored record back into its fields as views into the input, using the hit's place and the
 * lengths its group knows, and parses `end` from that split for FarEndOf.
 */
#include "hits/record_text.h"

#include "hits/number_format.h"
#include "hits/report_form.h"
#include "hits/words.h"

namespace hitsweep {

RecordText FindRecordText(const char* input, const Group& group, const Hit& hit) {
  RecordText record;
  if (hit.record.InReportForm()) {
    // "NAME\tSEQUENCE\tORIENTATION\tSTART\tEND\tVALUE", START without leading zeros.
    const ReportFormPieces pieces = ReportFormPieces::Of(input, hit.record, DigitCount(hit.start));
    // The head is "NAME\tSEQUENCE\tORIENTATION\t".
    const std::string_view head = pieces.head.substr(0, pieces.head.size() - 1);
    const std::size_t orientation_at =
        group.any_orientation ? head.rfind('\t') + 1 : head.size() - group.orientation.size();
    if (group.any_orientation) record.orientation = head.substr(orientation_at);
    // The 2 counts the tabs around the sequence: in "h1\tchr2\t+" the orientation is at 8, so the
    // name has 8 - 4 - 2 = 2 bytes.
    record.name = head.substr(0, orientation_at - group.sequence.size() - 2);
    record.start =
        pieces.coordinates.substr(0, pieces.coordinates.size() - hit.record.end_length - 1);
    record.end = pieces.coordinates.substr(record.start.size() + 1);
    record.value = pieces.value;
    record.value_as_written = !hit.record.ValueFormattedAgain();
    return record;
  }
  const char* p = input + hit.record.name_at;
  record.name = TakeWord(p);
  // The group's sequence has the same length in each member, so it is stepped over unread.
  p = SkipSpace(p) + group.sequence.size();
  p = SkipSpace(p);
  if (group.any_orientation) {
    record.orientation = TakeWord(p);
  } else {
    p += group.orientation.size();
  }
  p = SkipSpace(p);
  record.start = TakeWord(p);
  p = SkipSpace(p);
  record.end = TakeWord(p);
  p = SkipSpace(p);
  record.value = TakeWord(p);
  return record;
}

std::uint64_t FarEndOf(const char* input, const Group& group, const Hit& hit) {
  // ParseCoordinate leaves its output unchanged on failure, so a rejected text would give 0.
  std::uint64_t end = 0;
  (void)ParseCoordinate(FindRecordText(input, group, hit).end, end);
  return end;
}

}  // namespace hitsweep
