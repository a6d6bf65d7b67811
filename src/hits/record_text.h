// The texts of a stored record, and its `end`, found again in the input it was read from.
#pragma once

#include <cstdint>
#include <string_view>

#include "hits/numbers.h"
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
  // The record's own orientation, found only for a group of any orientation (empty otherwise:
  // the group's is every member's).
  std::string_view orientation = {};
};

// The orientation a member of `group` is written with.
inline std::string_view MemberOrientation(const Group& group, const RecordText& record) {
  return group.any_orientation ? record.orientation : group.orientation;
}

// The texts of `hit`'s record, of `group`, in `input`, the text the hit was read from (the record
// was checked when it was read, so this cannot fail), whatever whitespace separates its fields: a
// record in report form from its place alone, any other by its words.
RecordText FindRecordText(const char* input, const Group& group, const Hit& hit);

// The `end` of a stored hit of `group`, read again from its record in `input` (the record was
// checked when it was read, so this cannot fail): from the digits where the hit's place says when
// they are within its reach, from the record split again otherwise.
std::uint64_t FarEndOf(const char* input, const Group& group, const Hit& hit);
inline std::uint64_t EndOf(const char* input, const Group& group, const Hit& hit) {
  std::uint64_t end;
  if (hit.record.EndInReach() &&
      QuickCoordinate({input + hit.record.name_at + hit.record.end_gap, hit.record.end_length},
                      end)) {
    return end;
  }
  return FarEndOf(input, group, hit);
}

}  // namespace hitsweep
