// Reading a hit file into the group table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hit.h"
#include "error.h"
#include "group_layout.h"
#include "input.h"
#include "thresholds.h"
#include "memory.h"

namespace hitsweep {

// Everything phase 1 builds. `groups` is in walk order (by sequence, then by orientation, both
// in byte-wise text order) with an entry past the last; each group's hits are contiguous in
// `hits`, in no particular order (their `name_at` gives the reading order). `scratch` is room for
// sorting: as many hits as the largest group has, but at most limits::kScratchHits.
struct HitTable {
  InputText text;
  BigArray<Hit> hits;
  BigArray<Hit> scratch;
  BigArray<PlacedGroup> groups;

  std::size_t group_count() const { return groups.size() == 0 ? 0 : groups.size() - 1; }
  // Group `g` in walk order, below group_count().
  Group GroupAt(std::size_t g) const;
  std::span<Hit> HitsOf(const Group& group) const {
    return {hits.data() + group.first, group.count};
  }
};

// Parses `text` as a hit file and fills `table`, which it takes over `text` into. Returns true on
// success. On the first field that is not of its form, or on a record cut short by the end of the
// text, returns false, sets `error` to the line where that field (or that record) starts and to
// what is wrong, and leaves `table` in an unspecified state; when memory runs out, `error` says
// "out of memory" with no line. `error.file` is left empty.
bool ParseHits(InputText text, HitTable& table, Error& error);

// Loads the file at `path` and parses it. On failure returns false with `error` set, its file
// being `path` where a file is concerned.
bool ReadHitFile(const char* path, HitTable& table, Error& error);

// The line (counting from 1) on which byte `offset` of `text` stands. A line ends with a line
// feed, a carriage return and line feed, or a carriage return alone.
std::uint64_t LineOf(std::string_view text, std::size_t offset);

// The texts of a stored record, found again in `input`, the text the hit was read from.
struct RecordText {
  std::string_view name;
  std::string_view start;
  std::string_view end;
  std::string_view value;
};
RecordText FindRecordText(const char* input, const Group& group, const Hit& hit);

// The `end` of a stored hit, read again from its record in `input` (the record was checked when
// it was read, so this cannot fail). The usual record's digits are where the hit says; any other
// record is split again.
std::uint64_t FarEndOf(const char* input, const Group& group, const Hit& hit);
inline std::uint64_t EndOf(const char* input, const Group& group, const Hit& hit) {
  std::uint64_t end;
  if (hit.end_length != 0 &&
      QuickCoordinate({input + hit.name_at + hit.end_gap, hit.end_length}, end)) {
    return end;
  }
  return FarEndOf(input, group, hit);
}

// Records are fetched from `input` kRecordFetchBatch at a time, kRecordFetchAhead hits or more
// before they are read. A fetch whose page is missing from the TLB holds up the instructions
// after it until the page walk is done, and the work of printing one hit fills the window of
// instructions in flight: one fetch per hit would wait out one walk per hit. Fetches back to back
// wait for their walks together.
using limits::kRecordFetchAhead;
using limits::kRecordFetchBatch;

// Starts fetching the records of the next kRecordFetchBatch hits, from number `fetched` on
// (counting `hits`, then `following`), and advances `fetched` past them, whether or not there were
// that many. A record of usual length spans two cache lines more often than not.
inline void FetchRecords(const char* input, std::span<const Hit> hits,
                         std::span<const Hit> following, std::size_t& fetched) {
  const auto fetch = [input](const Hit& hit) {
    __builtin_prefetch(input + hit.name_at);
    __builtin_prefetch(input + hit.name_at + 63);
  };
  const std::size_t stop = fetched + kRecordFetchBatch;
  for (std::size_t k = fetched; k < std::min(stop, hits.size()); ++k) fetch(hits[k]);
  const std::size_t first = fetched > hits.size() ? fetched - hits.size() : 0;
  const std::size_t last = stop > hits.size() ? std::min(stop - hits.size(), following.size()) : 0;
  for (std::size_t k = first; k < last; ++k) fetch(following[k]);
  fetched = stop;
}

}  // namespace hitsweep
