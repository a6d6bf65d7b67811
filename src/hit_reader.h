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

namespace hitsweep {

// The hits of one (sequence, orientation) pair. Its hits are `HitTable::hits[first, first+count)`.
struct Group {
  std::string_view sequence;     // points into the input text
  std::string_view orientation;  // points into the input text
  std::size_t first = 0;
  std::size_t count = 0;
};

// Everything phase 1 builds. `groups` is in walk order (by sequence, then by orientation, both
// in byte-wise text order), each group's hits are contiguous in `hits` and in reading order.
// `scratch` is spare room of at least the size of the largest group, for sorting.
struct HitTable {
  InputText text;
  std::vector<Hit> hits;
  std::vector<Hit> scratch;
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

// Finds the `value` text of a hit by scanning its record; used when the hit's `value_gap` is
// kFarValue.
std::string_view FindValueText(const char* name);

}  // namespace hitsweep
