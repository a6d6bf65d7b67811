/*
 * Walks a record word by word, so separators and fields may have any length.
 */
#include "read/record_split.h"

#include "hits/words.h"

namespace hitsweep {

bool SplitRecord(const char* p, const char* end, RecordFields& fields, int& fields_found) {
  fields.tab_separated = true;
  p += WordLength(p);
  std::string_view* const texts[] = {&fields.sequence, &fields.orientation, &fields.start,
                                     &fields.end, &fields.value};
  for (int i = 0; i < 5; ++i) {
    // A tab followed by more whitespace takes the other branch, which clears tab_separated.
    if (p[0] == '\t' && !IsSpace(static_cast<unsigned char>(p[1]))) {
      ++p;
    } else {
      fields.tab_separated = false;
      p = SkipSpace(p);
      if (p >= end) {
        // The name counts, so i = 0 gives 1.
        fields_found = i + 1;
        return false;
      }
    }
    *texts[i] = TakeWord(p);
  }
  fields.after = p;
  return true;
}

}  // namespace hitsweep
