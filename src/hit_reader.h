// Reading a hit file into the group table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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
  std::string_view sequence;
  std::string_view orientation;
  // "\tSEQUENCE\tORIENTATION\t": what a hit line holds between the name and the value.
  std::string_view between;
  std::size_t first = 0;
  std::size_t count = 0;
};

// Everything phase 1 builds. `groups` is in walk order (by sequence, then by orientation, both
// in byte-wise text order), each group's hits are contiguous in `hits`, in no particular order
// (their `name_at` gives the reading order). `scratch` is room for sorting: as many hits as the
// largest group has, but at most kScratchHits.
// `kept` holds the hits' names and values (see Hit), `group_texts` the groups' texts; both are
// followed by 16 readable bytes, so that they can be copied in blocks.
inline constexpr std::size_t kScratchHits = std::size_t{1} << 20;

// Texts that stay where they are put, in blocks of 1 MiB (or one of its own for a longer text),
// each with kTextRoom readable bytes after it.
class TextStore {
 public:
  static constexpr std::size_t kTextRoom = 16;

  // Room for `n` bytes and the kTextRoom readable bytes after them.
  char* Room(std::size_t n);

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlock;  // in the last block
};

// A group's texts: "\tSEQUENCE\tORIENTATION\t" copied into `store`.
Group GroupOfTexts(TextStore& store, std::string_view sequence, std::string_view orientation);

struct HitTable {
  BigArray<char> kept;
  BigArray<Hit> hits;
  BigArray<Hit> scratch;
  std::vector<Group> groups;
  TextStore group_texts;

  std::span<Hit> HitsOf(const Group& group) {
    return {hits.data() + group.first, group.count};
  }
  std::string_view NameOf(const Hit& hit) const {
    if (hit.name_length != Hit::kLongName) return {kept.data() + hit.name_at, hit.name_length};
    std::uint64_t length;
    std::memcpy(&length, kept.data() + hit.name_at, sizeof length);
    return {kept.data() + hit.name_at + sizeof length, length};
  }
  // The value in the report's notation.
  std::string_view ValueOf(const Hit& hit) const {
    const std::string_view name = NameOf(hit);
    return {name.data() + name.size(), hit.value_length};
  }
};

// A failure of reading, with the position it concerns. `line` is 0 for failures of the whole file.
struct ReadError {
  std::uint64_t line = 0;
  std::string message;
};

// Parses `text` as a hit file and fills `table`. Returns true on success. On the first field that
// is not of its form, or on a record cut short by the end of the text, returns false, sets `error`
// to the line where that field (or that record) starts and to a message, and leaves `table` in an
// unspecified state.
bool ParseHits(const InputText& text, HitTable& table, ReadError& error);

// Reads the file at `path` block by block (see InputFile; `block_size` is for tests) and parses
// it as ParseHits does. On failure returns false with the complete message for standard error in
// `message` ("hitsweep: PATH:LINE: ..." or "hitsweep: cannot open ...").
bool ReadHitFile(const char* path, HitTable& table, std::string& message,
                 std::size_t block_size = InputFile::kBlockSize);

// The line (counting from 1) on which byte `offset` of `text` stands. A line ends with a line
// feed, a carriage return and line feed, or a carriage return alone.
std::uint64_t LineOf(std::string_view text, std::size_t offset);

}  // namespace hitsweep
