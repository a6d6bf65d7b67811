/*
 * Walks a hit's record in the input from its name onward to recover its field texts.
 */
#include "record_text.h"

#include "words.h"

namespace hitsweep {

// Sequence and orientation are stepped over by the lengths of the group's texts, so `group` must
// be the hit's own.
RecordText FindRecordText(const char* input, const Group& group, const Hit& hit) {
  RecordText record;
  const char* p = input + hit.record.name_at;
  record.name = TakeWord(p);
  p = SkipSpace(p) + group.sequence.size();
  p = SkipSpace(p) + group.orientation.size();
  p = SkipSpace(p);
  record.start = TakeWord(p);
  p = SkipSpace(p);
  record.end = TakeWord(p);
  p = SkipSpace(p);
  record.value = TakeWord(p);
  return record;
}

}  // namespace hitsweep
