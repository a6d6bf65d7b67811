// Reading a hit file into the group table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "hits/table.h"
#include "hits/text.h"
#include "read/shard.h"

namespace hitsweep {

// What a record's value may be: a decimal number (the hit format's own rule), or any word (for
// text formats converted to hits, whose scores may be "." or text: such a value is kept as it was
// read, and the report writes it so).
enum class ValueRule { kNumber, kAnyWord };

// Parses `text` as a hit file and fills `table`, which it takes over `text` into, on `threads`
// threads. Returns true on success; on failure `text` is left as it was. On the first field that is
// not of its form, or on a record cut short by the end of the text, returns false, sets `error` to
// the line where that field (or that record) starts and to what is wrong, and leaves `table` in an
// unspecified state; when memory runs out, `error` is Error::OutOfMemory with no line. The error
// names the file of `place` and counts its line through the input the text is part of. The table
// and the error are the same for every number of threads. With a shard, only the records of its
// sequences are taken (and checked; those of other shards are only counted, six words a record).
// With `by_sequence` (--ignore-strand) the groups are keyed by sequence alone, and the table says
// so.
bool ParseHits(InputText&& text, HitTable& table, Error& error, int threads, Shard shard = {},
               ValueRule values = ValueRule::kNumber, bool by_sequence = false,
               const TextPlace& place = {});

// True, with `error` set as ParseHits sets it for a record cut short on line 1, when the first
// line of the hit file `text` holds one to five fields and is a data line of a format that -i
// reads (LineHint): its record would otherwise go on into the next line, and a BED file of three
// columns with numbered sequences would be read two lines to a record without a fault.
bool RefusesFirstLine(std::string_view text, Error& error, const TextPlace& place = {});

// ParseHits with the text cut into `chunks` chunks read apart (one, or none, is read as a whole).
// ParseHits cuts one chunk for one thread, four for each thread otherwise (none below
// limits::kLeastChunk bytes); tests cut others.
bool ParseHitsInChunks(InputText&& text, HitTable& table, Error& error, int threads,
                       std::size_t chunks, Shard shard = {}, ValueRule values = ValueRule::kNumber,
                       bool by_sequence = false, const TextPlace& place = {});

// Loads the file at `path` and parses it as a run reads a hit file, a first line of another
// format refused as RefusesFirstLine refuses it. On failure returns false with `error` set, its
// file being `path` where a file is concerned.
bool ReadHitFile(const char* path, HitTable& table, Error& error, int threads, Shard shard);

// The line (counting from 1) on which byte `offset` of `text` stands. A line ends with a line
// feed, a carriage return and line feed, or a carriage return alone.
std::uint64_t LineOf(std::string_view text, std::size_t offset);

}  // namespace hitsweep
