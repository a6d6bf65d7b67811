// The report form: when the line of a hit in the report is its record's own bytes, and where in
// the record those bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/thresholds.h"

namespace hitsweep {

// Where a hit's record lies in the input, and what of it the output can copy as it stands. Every
// record keeps the offset of its first byte (its name); the other texts follow it there.
//
// A record is in report form when its six fields are separated by single tabs, its coordinates
// have no leading zeros and its `end` and value lie within the reach of the place's fields. Then
// the report line of its hit is its own bytes, "NAME\tSEQUENCE\tORIENTATION\t", the value, a tab,
// "START\tEND", a line feed: the value is moved in front of the coordinates, and copied as it
// stands when it is written the way the report writes it (see value_check.h), formatted again
// otherwise. Its tsv line is the record as it stands and the cluster number.
//
// `end` is within reach when it has at most kMaxEndLength digits, starting at most kMaxEndGap bytes
// after the name; otherwise the record is split again whenever `end` is wanted.
struct RecordPlace {
  static constexpr std::uint64_t kMaxEndLength = 16;
  static constexpr std::uint64_t kMaxEndGap = limits::kEndReach;
  static_assert(kMaxEndGap < (std::uint64_t{1} << 14), "within the field's 14 bits");
  static constexpr std::uint64_t kMaxValueLength = 15;

  std::uint64_t name_at : 40 = 0;  // inputs up to 1 TiB
  std::uint64_t end_gap : 14 = 0;  // from the name to the first digit of `end`, when in reach
  std::uint64_t end_length : 5 = 0;
  std::uint64_t value_length : 4 = 0;       // in report form only
  std::uint64_t reformatted_value : 1 = 0;  // in report form, a value written otherwise

  // The place of the record at offset `record_at` whose `end` text of `end_length` digits begins
  // `end_gap` bytes after its first byte. `tabbed_value` is the length of its value when its fields
  // are separated by single tabs and its coordinates have no leading zeros, 0 otherwise;
  // `value_as_report_writes` says whether the value is written the way the report writes it.
  static RecordPlace Of(std::uint64_t record_at, std::uint64_t end_gap, std::uint64_t end_length,
                        std::uint64_t tabbed_value, bool value_as_report_writes) {
    const bool end_in_reach = end_gap <= kMaxEndGap && end_length <= kMaxEndLength;
    const bool report_form = end_in_reach && tabbed_value != 0 && tabbed_value <= kMaxValueLength;
    return {record_at, end_in_reach ? end_gap : 0, end_in_reach ? end_length : 0,
            report_form ? tabbed_value : 0, report_form && !value_as_report_writes};
  }

  bool EndInReach() const { return end_length != 0; }
  bool InReportForm() const { return value_length != 0; }
  // In report form, and the value is formatted again rather than copied.
  bool ValueFormattedAgain() const { return reformatted_value != 0; }
};
static_assert(sizeof(RecordPlace) == 8);

// The pieces of a record in report form (`place`, in `input`) whose start has `start_digits`
// digits: its first three fields with their tabs ("NAME\tSEQUENCE\tORIENTATION\t"), its coordinates
// ("START\tEND") and its value.
struct ReportFormPieces {
  std::string_view head;
  std::string_view coordinates;
  std::string_view value;

  static ReportFormPieces Of(const char* input, RecordPlace place, std::size_t start_digits) {
    const char* const record = input + place.name_at;
    const std::size_t head = place.end_gap - start_digits - 1;
    return {{record, head},
            {record + head, start_digits + 1 + place.end_length},
            {record + place.end_gap + place.end_length + 1, place.value_length}};
  }
};

// The value's text of a record in report form.
inline std::string_view ReportFormValue(const char* input, RecordPlace place) {
  return {input + place.name_at + place.end_gap + place.end_length + 1, place.value_length};
}

// The whole of a record in report form, from its name to the end of its value: its fields with
// single tabs between them, as its tsv line has them.
inline std::string_view WholeRecord(const char* input, RecordPlace place) {
  const std::size_t length = std::size_t{place.end_gap} + place.end_length + 1 + place.value_length;
  return {input + place.name_at, length};
}

}  // namespace hitsweep
