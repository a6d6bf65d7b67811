// Reading a hit file into the group table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hit.h"
#include "input.h"
#include "memory.h"

namespace hitsweep {

// The hits of one (sequence, orientation) pair. Its hits are `HitTable::hits[first, first+count)`.
struct Group {
  std::string_view sequence;     // points into the input text
  std::string_view orientation;  // points into the input text
  std::size_t first = 0;
  std::size_t count = 0;
};

// Everything phase 1 builds. `groups` is in walk order (by sequence, then by orientation, both
// in byte-wise text order), each group's hits are contiguous in `hits`, in no particular order
// (their `name_at` gives the reading order). `scratch` is room for the largest group, for sorting.
struct HitTable {
  InputText text;
  BigArray<Hit> hits;
  BigArray<Hit> scratch;
  std::vector<Group> groups;

  std::span<Hit> HitsOf(const Group& group) {
    return {hits.data() + group.first, group.count};
  }
};

// A failure of reading, with the position it concerns. `line` is 0 for failures of the whole file.
struct ReadError {
  std::uint64_t line = 0;
  std::string message;
};

// Parses `text` as a hit file and fills `table`, which it takes over `text` into. Returns true on
// success. On the first field that is not of its form, or on a record cut short by the end of the
// text, returns false, sets `error` to the line where that field (or that record) starts and to a
// message, and leaves `table` in an unspecified state.
bool ParseHits(InputText text, HitTable& table, ReadError& error);

// Loads the file at `path` and parses it. On failure returns false with the complete message for
// standard error in `message` ("hitsweep: PATH:LINE: ..." or "hitsweep: cannot open ...").
bool ReadHitFile(const char* path, HitTable& table, std::string& message);

// The line (counting from 1) on which byte `offset` of `text` stands. A line ends with a line
// feed, a carriage return and line feed, or a carriage return alone.
std::uint64_t LineOf(std::string_view text, std::size_t offset);

// The texts of a stored record, found again in `input`, the text the hit was read from.
struct RecordText {
  std::string_view name;
  std::string_view start;
  std::string_view end;
  std::string_view value;
  // The record begins with name, sequence and orientation separated by single tabs, exactly as
  // a report line does.
  bool head_is_tab_separated = false;
};
RecordText FindRecordText(const char* input, const Group& group, const Hit& hit);

}  // namespace hitsweep
