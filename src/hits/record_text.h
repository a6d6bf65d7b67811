// The texts of a stored record, found again in the input it was read from.
#pragma once

#include <string_view>

#include "hits/table.h"

namespace hitsweep {

// The fields of a stored record that its group does not hold, and whether the report writes its
// value as it stands (when false, the report formats it, which gives the same text for a value
// that is so written).
struct RecordText {
  std::string_view name;
  std::string_view start;
  std::string_view end;
  std::string_view value;
  bool value_as_written = false;
};

// The texts of `hit`'s record, of `group`, in `input`, the text the hit was read from (the record
// was checked when it was read, so this cannot fail), whatever whitespace separates its fields: a
// record in report form from its place alone, any other by its words.
RecordText FindRecordText(const char* input, const Group& group, const Hit& hit);

}  // namespace hitsweep
