#include "hit_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <utility>

namespace hitsweep {

namespace {

// Takes the word at `p` and moves `p` past it.
inline std::string_view TakeWord(const char*& p) {
  const std::size_t length = WordLength(p);
  const std::string_view word{p, length};
  p += length;
  return word;
}

inline bool IsDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'} <= 9; }

// Eight ASCII digits, read as one little-endian word, to their value.
inline std::uint64_t EightDigits(std::uint64_t chunk) {
  chunk -= 0x3030303030303030u;
  chunk = (chunk * 10) + (chunk >> 8);
  chunk = (((chunk & 0x000000FF000000FFu) * 0x000F424000000064u) +
           (((chunk >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >>
          32;
  return chunk;
}

inline bool AllDigits(std::uint64_t chunk) {
  return ((chunk & 0xF0F0F0F0F0F0F0F0u) |
          (((chunk + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) == 0x3333333333333333u;
}

// The common case of a coordinate: 1 to 19 digits, which always fit. Returns false for anything
// else, which then takes the careful path.
inline bool QuickCoordinate(std::string_view word, std::uint64_t& value) {
  if (word.empty() || word.size() > 19) return false;
  const char* p = word.data();
  std::size_t n = word.size();
  std::uint64_t v = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    if (!AllDigits(chunk)) return false;
    v = v * 100000000 + EightDigits(chunk);
  }
  for (; n > 0; ++p, --n) {
    if (!IsDigit(*p)) return false;
    v = v * 10 + static_cast<unsigned char>(*p - '0');
  }
  value = v;
  return true;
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

// The first `n` (below 8) bytes at `p` as a number; reads 8 bytes, which texts of an InputText
// always have room for.
inline std::uint64_t LeadingBytes(const char* p, std::size_t n) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word & ((std::uint64_t{1} << (8 * n)) - 1);
}

// Texts of an InputText (with readable padding after them) hashed eight bytes at a time.
std::uint64_t HashText(std::string_view text, std::uint64_t h) {
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = Mix(h ^ word);
  }
  return Mix(h ^ LeadingBytes(p, n) ^ (std::uint64_t{text.size()} << 56));
}

// Equality of two texts of an InputText; short ones are compared as one masked word.
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() < 8) return LeadingBytes(a.data(), a.size()) == LeadingBytes(b.data(), b.size());
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Finds the group of a (sequence, orientation) pair, or adds it. Open addressing; each slot holds
// a group number and part of its hash, so that most probes settle without touching the group.
// The texts live in the input, so a lookup allocates nothing.
class GroupIndex {
 public:
  GroupIndex() : slots_(kFirstCapacity, kEmpty) {}

  std::uint32_t Find(std::string_view sequence, std::string_view orientation) {
    if (!groups_.empty() && Same(groups_[last_], sequence, orientation)) return last_;
    const std::uint64_t hash = HashText(orientation, HashText(sequence, 0x1234567u));
    const std::uint64_t tag = hash >> 32;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == kEmpty) break;
      const auto id = static_cast<std::uint32_t>(slot);
      if ((slot >> 32) == tag && Same(groups_[id], sequence, orientation)) return last_ = id;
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
  static constexpr std::uint64_t kEmpty = UINT64_MAX;
  static constexpr std::size_t kFirstCapacity = 1024;

  static bool Same(const Group& group, std::string_view sequence, std::string_view orientation) {
    return SameText(group.sequence, sequence) && SameText(group.orientation, orientation);
  }

  void Place(std::uint32_t id, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = (hash >> 32 << 32) | id;
  }

  void Grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    for (std::uint32_t id = 0; id < groups_.size(); ++id) Place(id, hashes_[id]);
  }

  std::vector<std::uint64_t> slots_;
  std::vector<Group> groups_;
  std::vector<std::uint64_t> hashes_;
  std::uint32_t last_ = 0;
};

// Reads the records of one input text, in order.
class Parser {
 public:
  Parser(std::string_view text, ReadError& error) : text_(text), error_(error) {}

  bool Run(BigArray<Hit>& hits, BigArray<std::uint32_t>& group_of, GroupIndex& index) {
    const char* const end = text_.data() + text_.size();
    const char* p = SkipSpace(text_.data());
    while (p < end) {
      const char* const record = p;
      Fields fields;
      if (!SplitShortRecord(p, end, fields) && !SplitRecord(p, end, fields)) return false;
      Hit hit;
      if (!QuickCoordinate(fields.start, hit.start) &&
          !ReadCoordinate(fields.start, "start", hit.start)) {
        return false;
      }
      if (!QuickCoordinate(fields.end, hit.end) && !ReadCoordinate(fields.end, "end", hit.end)) {
        return false;
      }
      const std::string_view value = fields.value;
      const ValueCheck check = QuickValue(value);
      if (check == ValueCheck::kUnsure && !CheckValue(value)) return false;

      hit.name_at = static_cast<std::uint64_t>(record - text_.data());
      const auto gap = static_cast<std::uint64_t>(value.data() - record);
      if (fields.tab_separated && gap <= Hit::kMaxValueGap &&
          value.size() <= Hit::kMaxValueLength && NoLeadingZero(fields.start) &&
          NoLeadingZero(fields.end) && check == ValueCheck::kValidReportForm) {
        hit.value_gap = gap;
        hit.value_length = value.size();
      }
      hits.push_back(hit);
      group_of.push_back(index.Find(fields.sequence, fields.orientation));
      p = SkipSpace(fields.after);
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

  // The texts of one record (its name is where the record starts).
  // Left uninitialised: whichever split succeeds sets every member.
  struct Fields {
    std::string_view sequence, orientation, start, end, value;
    bool tab_separated;  // the five separators are single tabs
    const char* after;   // the byte after the value
  };

  // The usual record: six fields within the next 64 bytes. Finds every field boundary at once
  // from the whitespace bits of those bytes. Returns false, having done nothing, for any other
  // record.
  static bool SplitShortRecord(const char* p, const char* end, Fields& fields) {
#if defined(__SSE2__)
    std::uint64_t space = 0;
    std::uint64_t tab = 0;
    for (int i = 0; i < 4; ++i) {
      space |= std::uint64_t{SpaceMask16(p + 16 * i)} << (16 * i);
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const auto tabs = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
      tab |= std::uint64_t{tabs} << (16 * i);
    }
    // A word starts where a non-space follows a space (or at the record's first byte), and ends
    // at the space after its last byte.
    std::uint64_t starts = ~space & ((space << 1) | 1);
    std::uint64_t ends = space & ~(space << 1);
    int start_at[6];
    int end_at[6];
    std::uint64_t separators = 0;  // the first byte after each of the first five words
    for (int i = 0; i < 6; ++i) {
      if (ends == 0) return false;  // the record runs past the 64 bytes
      start_at[i] = __builtin_ctzll(starts);
      end_at[i] = __builtin_ctzll(ends);
      if (i < 5) separators |= ends & -ends;
      starts &= starts - 1;
      ends &= ends - 1;
    }
    // Words past the text belong to its padding: the record is cut short, which the careful
    // path reports.
    if (p + start_at[5] >= end) return false;
    const auto field = [p, &start_at, &end_at](int i) {
      return std::string_view{p + start_at[i], static_cast<std::size_t>(end_at[i] - start_at[i])};
    };
    fields.sequence = field(1);
    fields.orientation = field(2);
    fields.start = field(3);
    fields.end = field(4);
    fields.value = field(5);
    fields.after = p + end_at[5];
    // Single tabs exactly: the whitespace before the value is the five bytes after the first five
    // words, and all of them are tabs.
    const std::uint64_t before_value = space & ((std::uint64_t{1} << start_at[5]) - 1);
    fields.tab_separated = before_value == separators && (separators & ~tab) == 0;
    return true;
#else
    (void)p, (void)end, (void)fields;
    return false;
#endif
  }

  // Any record, field by field; reports a record that the end of the text cuts short.
  bool SplitRecord(const char* p, const char* end, Fields& fields) {
    const char* const record = p;
    fields.tab_separated = true;
    p += WordLength(p);
    std::string_view* const texts[] = {&fields.sequence, &fields.orientation, &fields.start,
                                       &fields.end, &fields.value};
    for (int i = 0; i < 5; ++i) {
      if (p[0] == '\t' && !IsSpace(static_cast<unsigned char>(p[1]))) {
        ++p;
      } else {
        fields.tab_separated = false;
        p = SkipSpace(p);
        if (p >= end) return Incomplete(record, i + 1);
      }
      *texts[i] = TakeWord(p);
    }
    fields.after = p;
    return true;
  }

  static bool NoLeadingZero(std::string_view digits) {
    return digits.size() == 1 || digits[0] != '0';
  }

  bool ReadCoordinate(std::string_view text, const char* field, std::uint64_t& value) {
    if (QuickCoordinate(text, value)) return true;
    switch (ParseCoordinate(text, value)) {
      case FieldStatus::kOk:
        return true;
      case FieldStatus::kOutOfRange:
        return Fail(text.data(), std::string(field) + " '" + Shown(text) +
                                     "' is larger than 18446744073709551615");
      case FieldStatus::kMalformed:
        break;
    }
    return Fail(text.data(),
                std::string(field) + " '" + Shown(text) + "' is not an unsigned integer");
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

// Orders the groups for the walk and moves the hits, in place, so that each group's hits are
// contiguous. The order of hits within a group is not kept; `name_at` still tells it.
bool LayOutGroups(std::vector<Group>& found, BigArray<std::uint32_t>& group_of,
                  BigArray<Hit>& reading, HitTable& table) {
  for (const std::uint32_t id : group_of) ++found[id].count;
  std::vector<std::uint32_t> walk(found.size());
  std::iota(walk.begin(), walk.end(), 0u);
  std::sort(walk.begin(), walk.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (found[a].sequence != found[b].sequence) return found[a].sequence < found[b].sequence;
    return found[a].orientation < found[b].orientation;
  });
  std::vector<std::uint32_t> rank(found.size());
  std::vector<std::size_t> next(found.size());  // the first place of each group not yet filled
  std::vector<std::size_t> stop(found.size());
  std::size_t place = 0;
  std::size_t largest = 0;
  table.groups.reserve(found.size());
  for (std::uint32_t r = 0; r < walk.size(); ++r) {
    Group& group = found[walk[r]];
    rank[walk[r]] = r;
    group.first = place;
    next[r] = place;
    place += group.count;
    stop[r] = place;
    largest = std::max(largest, group.count);
    table.groups.push_back(group);
  }
  for (std::uint32_t& id : group_of) id = rank[id];
  // Cycles of moves, as in an American flag sort: a hit displaced from the place it takes is
  // carried on to the next free place of its own group, until a hit of the group being filled
  // turns up.
  for (std::uint32_t g = 0; g < walk.size(); ++g) {
    while (next[g] < stop[g]) {
      const std::size_t i = next[g];
      std::uint32_t carried_group = group_of[i];
      if (carried_group == g) {
        ++next[g];
        continue;
      }
      Hit carried = reading[i];
      do {
        std::size_t j = next[carried_group]++;
        while (group_of[j] == carried_group) j = next[carried_group]++;
        std::swap(carried, reading[j]);
        std::swap(carried_group, group_of[j]);
      } while (carried_group != g);
      reading[i] = carried;
      group_of[i] = g;
      ++next[g];
    }
  }
  table.hits = std::move(reading);
  return table.scratch.resize(largest);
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

RecordText FindRecordText(const char* input, const Group& group, const Hit& hit) {
  RecordText record;
  const char* p = input + hit.name_at;
  record.name = TakeWord(p);
  bool single_tabs = p[0] == '\t' && !IsSpace(static_cast<unsigned char>(p[1]));
  p = SkipSpace(p) + group.sequence.size();
  single_tabs = single_tabs && p[0] == '\t' && !IsSpace(static_cast<unsigned char>(p[1]));
  record.head_is_tab_separated = single_tabs;
  p = SkipSpace(p) + group.orientation.size();
  p = SkipSpace(p);
  record.start = TakeWord(p);
  p = SkipSpace(p);
  record.end = TakeWord(p);
  p = SkipSpace(p);
  record.value = TakeWord(p);
  return record;
}

bool ParseHits(InputText text, HitTable& table, ReadError& error) {
  table = HitTable{};
  if (text.size() >= Hit::kMaxInput) {
    error = {0, "larger than 1 TiB, more than can be read"};
    return false;
  }
  // The shortest record is six one-byte words with a separator after each, so this bound is
  // never exceeded; the pages of unused room are never touched.
  const std::size_t most_records = text.size() / 12 + 1;
  BigArray<Hit> reading;
  BigArray<std::uint32_t> group_of;
  if (!reading.reserve(most_records) || !group_of.reserve(most_records)) {
    error = {0, "out of memory"};
    return false;
  }
  GroupIndex index;
  Parser parser(text.view(), error);
  if (!parser.Run(reading, group_of, index)) return false;
  if (!LayOutGroups(index.groups(), group_of, reading, table)) {
    error = {0, "out of memory"};
    return false;
  }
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
