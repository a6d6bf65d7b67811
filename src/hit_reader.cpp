#include "hit_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <utility>

namespace hitsweep {

namespace {

constexpr std::array<bool, 256> kSpaceTable = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = IsSpace(static_cast<unsigned char>(c));
  return table;
}();

inline bool Space(const char* p) { return kSpaceTable[static_cast<unsigned char>(*p)]; }

inline const char* SkipSpace(const char* p) {
  // Stops at the letter that follows the text at the latest.
  while (Space(p)) ++p;
  return p;
}

inline const char* SkipWord(const char* p) {
  // Stops at the line feed that follows the text at the latest.
  while (!Space(p)) ++p;
  return p;
}

// A field's text as it may be shown in a message: bytes that are not printable ASCII are written
// as \xNN and long fields are cut short, so that a message stays one readable line.
std::string Shown(std::string_view field) {
  constexpr std::size_t kMaxShown = 64;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t i = 0; i < field.size() && i < kMaxShown; ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c >= 0x7f || c == '\\' || c == '\'') {
      shown += '\\';
      shown += 'x';
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (field.size() > kMaxShown) shown += "...";
  return shown;
}

std::uint64_t Mix(std::uint64_t x) {
  x *= 0x9e3779b97f4a7c15u;
  return x ^ (x >> 29);
}

std::uint64_t HashText(std::string_view text, std::uint64_t h) {
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = Mix(h ^ word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, n);
  return Mix(h ^ tail ^ (std::uint64_t{text.size()} << 56));
}

// Finds the group of a (sequence, orientation) pair, or adds it. Open addressing over group
// numbers; the texts live in the input, so a lookup allocates nothing.
class GroupIndex {
 public:
  GroupIndex() : slots_(kFirstCapacity, kEmpty) {}

  std::uint32_t Find(std::string_view sequence, std::string_view orientation) {
    if (!groups_.empty() && Same(groups_[last_], sequence, orientation)) return last_;
    const std::uint64_t hash = HashText(orientation, HashText(sequence, 0x1234567u));
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) break;
      if (Same(groups_[slot], sequence, orientation)) return last_ = slot;
    }
    const auto id = static_cast<std::uint32_t>(groups_.size());
    groups_.push_back(Group{sequence, orientation, 0, 0});
    hashes_.push_back(hash);
    if (groups_.size() * 2 > slots_.size()) {
      Grow();
    } else {
      Place(id, hash);
    }
    return last_ = id;
  }

  std::vector<Group>& groups() { return groups_; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kFirstCapacity = 1024;

  static bool Same(const Group& group, std::string_view sequence, std::string_view orientation) {
    return group.sequence == sequence && group.orientation == orientation;
  }

  void Place(std::uint32_t id, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = id;
  }

  void Grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    for (std::uint32_t id = 0; id < groups_.size(); ++id) Place(id, hashes_[id]);
  }

  std::vector<std::uint32_t> slots_;
  std::vector<Group> groups_;
  std::vector<std::uint64_t> hashes_;
  std::uint32_t last_ = 0;
};

// Reads the records of one input text, in order.
class Parser {
 public:
  Parser(std::string_view text, ReadError& error) : text_(text), error_(error) {}

  bool Run(std::vector<Hit>& hits, std::vector<std::uint32_t>& group_of, GroupIndex& index) {
    const char* const end = text_.data() + text_.size();
    const char* p = SkipSpace(text_.data());
    while (p < end) {
      const char* const record = p;
      p = SkipWord(p);
      std::string_view fields[3];
      fields[0] = {record, static_cast<std::size_t>(p - record)};
      for (int i = 1; i < 3; ++i) {
        p = SkipSpace(p);
        if (p >= end) return Incomplete(record, i);
        const char* const word = p;
        p = SkipWord(p);
        fields[i] = {word, static_cast<std::size_t>(p - word)};
      }
      Hit hit;
      if (!ReadCoordinate(p, end, record, 3, "start", hit.start)) return false;
      if (!ReadCoordinate(p, end, record, 4, "end", hit.end)) return false;
      p = SkipSpace(p);
      if (p >= end) return Incomplete(record, 5);
      const char* const value = p;
      p = SkipWord(p);
      if (!CheckValue({value, static_cast<std::size_t>(p - value)})) return false;

      hit.name_at = static_cast<std::uint64_t>(record - text_.data());
      const auto gap = static_cast<std::uint64_t>(value - record);
      hit.value_gap = gap < Hit::kFarValue ? gap : Hit::kFarValue;
      hits.push_back(hit);
      group_of.push_back(index.Find(fields[1], fields[2]));
      p = SkipSpace(p);
    }
    return true;
  }

 private:
  bool Fail(const char* at, std::string message) {
    error_.line = LineOf(text_, static_cast<std::size_t>(at - text_.data()));
    error_.message = std::move(message);
    return false;
  }

  bool Incomplete(const char* record, int fields_read) {
    return Fail(record, "incomplete record: " + std::to_string(fields_read) + " of 6 fields");
  }

  // Reads field number `index` (0-based) as an unsigned coordinate, advancing `p` past it.
  bool ReadCoordinate(const char*& p, const char* end, const char* record, int index,
                      const char* field, std::uint64_t& value) {
    p = SkipSpace(p);
    if (p >= end) return Incomplete(record, index);
    const char* const word = p;
    std::uint64_t v = 0;
    for (unsigned digit; (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
      v = v * 10 + digit;
    }
    // Up to 19 digits always fit; anything else takes the careful path.
    if (p != word && p - word <= 19 && Space(p)) {
      value = v;
      return true;
    }
    p = SkipWord(p);
    const std::string_view text{word, static_cast<std::size_t>(p - word)};
    switch (ParseCoordinate(text, value)) {
      case FieldStatus::kOk:
        return true;
      case FieldStatus::kOutOfRange:
        return Fail(word, std::string(field) + " '" + Shown(text) +
                              "' is larger than 18446744073709551615");
      case FieldStatus::kMalformed:
        break;
    }
    return Fail(word, std::string(field) + " '" + Shown(text) + "' is not an unsigned integer");
  }

  bool CheckValue(std::string_view text) {
    DecimalParts parts;
    if (!ScanDecimal(text, parts)) {
      return Fail(text.data(), "value '" + Shown(text) + "' is not a decimal number");
    }
    if (!IsFiniteValue(parts, text)) {
      return Fail(text.data(),
                  "value '" + Shown(text) + "' is out of the range of a 64-bit float");
    }
    return true;
  }

  std::string_view text_;
  ReadError& error_;
};

// Orders the groups for the walk and lays the hits out group by group, keeping reading order
// within each group.
void LayOutGroups(std::vector<Group>& found, const std::vector<std::uint32_t>& group_of,
                  std::vector<Hit>& reading, HitTable& table) {
  for (const std::uint32_t id : group_of) ++found[id].count;
  std::vector<std::uint32_t> walk(found.size());
  std::iota(walk.begin(), walk.end(), 0u);
  std::sort(walk.begin(), walk.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (found[a].sequence != found[b].sequence) return found[a].sequence < found[b].sequence;
    return found[a].orientation < found[b].orientation;
  });
  std::size_t next = 0;
  table.groups.reserve(found.size());
  for (const std::uint32_t id : walk) {
    found[id].first = next;
    next += found[id].count;
    table.groups.push_back(found[id]);
  }
  // `found[id].first` now serves as the next free place of group `id`.
  table.hits.resize(reading.size());
  for (std::size_t i = 0; i < reading.size(); ++i) {
    table.hits[found[group_of[i]].first++] = reading[i];
  }
  // The reading-order copy is no longer needed; its room serves for sorting.
  table.scratch = std::move(reading);
}

}  // namespace

std::uint64_t LineOf(std::string_view text, std::size_t offset) {
  std::uint64_t line = 1;
  const std::size_t stop = std::min(offset, text.size());
  for (std::size_t i = 0; i < stop; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

std::string_view FindValueText(const char* name) {
  const char* p = SkipWord(name);
  for (int field = 1; field < 5; ++field) p = SkipWord(SkipSpace(p));
  const char* const value = SkipSpace(p);
  return {value, WordLength(value)};
}

bool ParseHits(InputText text, HitTable& table, ReadError& error) {
  table = HitTable{};
  if (text.size() >= Hit::kMaxInput) {
    error = {0, "input larger than 1 TiB"};
    return false;
  }
  // The shortest record is six one-byte words with a separator after each, so this bound is
  // never exceeded; the pages of unused room are never touched.
  const std::size_t most_records = text.size() / 12 + 1;
  std::vector<Hit> reading;
  std::vector<std::uint32_t> group_of;
  reading.reserve(most_records);
  group_of.reserve(most_records);
  GroupIndex index;
  Parser parser(text.view(), error);
  if (!parser.Run(reading, group_of, index)) return false;
  LayOutGroups(index.groups(), group_of, reading, table);
  table.text = std::move(text);
  return true;
}

bool ReadHitFile(const char* path, HitTable& table, std::string& message) {
  InputText text;
  if (!LoadFile(path, text, message)) return false;
  ReadError error;
  if (ParseHits(std::move(text), table, error)) return true;
  message = "hitsweep: ";
  message += path;
  if (error.line != 0) {
    message += ':';
    message += std::to_string(error.line);
  }
  message += ": ";
  message += error.message;
  return false;
}

}  // namespace hitsweep
