#include "hit_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "bucket_split.h"

namespace hitsweep {

namespace {

// Takes the word at `p` and moves `p` past it.
inline std::string_view TakeWord(const char*& p) {
  const std::size_t length = WordLength(p);
  const std::string_view word{p, length};
  p += length;
  return word;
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

inline std::uint64_t LoadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The low `n` bytes (0 to 8) of a word.
inline std::uint64_t LowBytes(std::uint64_t word, std::size_t n) {
  static constexpr std::uint64_t kMasks[9] = {
      0,          0xff,           0xffff,           0xffffff,          0xffffffff,
      0xffffffffff, 0xffffffffffff, 0xffffffffffffff, ~std::uint64_t{0}};
  return word & kMasks[n];
}

// Texts of an InputText (with readable padding after them) hashed eight bytes at a time.
std::uint64_t HashText(std::string_view text, std::uint64_t h) {
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) h = Mix(h ^ LoadWord(p));
  return Mix(h ^ LowBytes(LoadWord(p), n) ^ (std::uint64_t{text.size()} << 56));
}

// Equality of two texts of an InputText; short ones are compared as one masked word.
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() < 8) return LowBytes(LoadWord(a.data()) ^ LoadWord(b.data()), a.size()) == 0;
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Finds the group of a (sequence, orientation) pair, or adds it. Open addressing over slots that
// hold the pair's hash and a key of three words made from its texts; for the usual short texts
// the key is the pair itself, so that with a million groups a lookup touches one slot, not the
// group and the input text too. The texts live in the input, so a lookup allocates nothing.
class GroupIndex {
 public:
  // The lengths of the two texts and the first 6 bytes of the orientation, then the first 16
  // bytes of the sequence, zero-filled. Equal pairs have equal keys; when the sequence has at
  // most 16 bytes and the orientation at most 6, the pair is short and equal keys mean equal
  // pairs. The lengths in the key tell "ab"+"c" from "a"+"bc".
  struct Lookup {
    std::uint64_t key[3];
    std::uint64_t hash;
    bool short_pair;
  };

  // Texts of an InputText: reads 16 bytes from the start of each.
  static Lookup Prepare(std::string_view sequence, std::string_view orientation) {
    Lookup lookup;
    const std::size_t s = sequence.size();
    const std::size_t o = orientation.size();
    lookup.short_pair = s <= 16 && o <= 6;
    lookup.key[0] = std::min<std::size_t>(s, 255) | (std::min<std::size_t>(o, 255) << 8) |
                    (LowBytes(LoadWord(orientation.data()), std::min<std::size_t>(o, 6)) << 16);
    lookup.key[1] = LowBytes(LoadWord(sequence.data()), std::min<std::size_t>(s, 8));
    lookup.key[2] = LowBytes(LoadWord(sequence.data() + 8), std::min<std::size_t>(s, 16) -
                                                                 std::min<std::size_t>(s, 8));
    if (lookup.short_pair) {
      std::uint64_t h = (lookup.key[0] * 0x9e3779b97f4a7c15u) ^
                        (lookup.key[1] * 0xc2b2ae3d27d4eb4fu) ^
                        (lookup.key[2] * 0x165667b19e3779f9u);
      h ^= h >> 32;
      h *= 0xd6e8feb86659fd93u;
      lookup.hash = h ^ (h >> 32);
    } else {
      lookup.hash = HashText(orientation, HashText(sequence, 0x1234567u));
    }
    return lookup;
  }

  GroupIndex() { Resize(kFirstCapacity); }

  // Starts fetching the slot where the search begins, so that the work done until Find is called
  // hides the wait for memory.
  void Prefetch(const Lookup& lookup) const {
    __builtin_prefetch(&slots_[lookup.hash & (capacity_ - 1)]);
  }

  // Returns the group's number, or UINT32_MAX when memory runs out. `lookup` is Prepare's for
  // the pair.
  std::uint32_t Find(std::string_view sequence, std::string_view orientation,
                     const Lookup& lookup) {
    // Records of one group often come together.
    if (SameKey(lookup.key, last_key_) &&
        (lookup.short_pair || Same(groups_[last_], sequence, orientation))) {
      return last_;
    }
    // Kept inline up to here: most lookups end at their first slot.
    const Slot& slot = slots_[lookup.hash & (capacity_ - 1)];
    if (lookup.short_pair && slot.hash == lookup.hash && SameKey(slot.key, lookup.key)) {
      Remember(lookup, slot.id_plus_one - 1);
      return last_;
    }
    return Search(sequence, orientation, lookup);
  }

  std::vector<Group>& groups() { return groups_; }

 private:
  [[gnu::noinline]] std::uint32_t Search(std::string_view sequence, std::string_view orientation,
                                         const Lookup& lookup) {
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = lookup.hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.id_plus_one == 0) break;
      if (slot.hash != lookup.hash || !SameKey(slot.key, lookup.key)) continue;
      const std::uint32_t id = slot.id_plus_one - 1;
      if (lookup.short_pair || Same(groups_[id], sequence, orientation)) {
        Remember(lookup, id);
        return id;
      }
    }
    const auto id = static_cast<std::uint32_t>(groups_.size());
    // The texts stay in the input; the table gets copies in walk order.
    groups_.push_back(Group{sequence, orientation, {}, 0, 0});
    if (groups_.size() * 2 > capacity_ && !Resize(capacity_ * 2)) return UINT32_MAX;
    Place(Slot{lookup.hash, id + 1, 0, {lookup.key[0], lookup.key[1], lookup.key[2]}});
    Remember(lookup, id);
    return id;
  }

  static constexpr std::size_t kFirstCapacity = limits::kFirstSlots;

  struct Slot {
    std::uint64_t hash;
    std::uint32_t id_plus_one;  // 0: empty
    std::uint32_t unused;
    std::uint64_t key[3];
  };
  static_assert(sizeof(Slot) == 40);

  // Three word comparisons, where a call to memcmp would cost more than the comparison.
  static bool SameKey(const std::uint64_t* a, const std::uint64_t* b) {
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
  }

  static bool Same(const Group& group, std::string_view sequence, std::string_view orientation) {
    return SameText(group.sequence, sequence) && SameText(group.orientation, orientation);
  }

  void Remember(const Lookup& lookup, std::uint32_t id) {
    std::memcpy(last_key_, lookup.key, sizeof last_key_);
    last_ = id;
  }

  void Place(const Slot& slot) {
    const std::size_t mask = capacity_ - 1;
    std::size_t i = slot.hash & mask;
    while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  bool Resize(std::size_t capacity) {
    BigArray<Slot> old = std::move(slots_);
    const std::size_t old_capacity = capacity_;
    slots_ = BigArray<Slot>{};
    // Fresh pages are zero: every slot starts empty.
    if (!slots_.resize(capacity)) return false;
    capacity_ = capacity;
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i].id_plus_one != 0) Place(old[i]);
    }
    return true;
  }

  BigArray<Slot> slots_;
  std::size_t capacity_ = 0;
  std::vector<Group> groups_;
  // The key of the previous record, whose group is `last_`. All zero before the first record: no
  // pair has an empty sequence.
  std::uint64_t last_key_[3] = {0, 0, 0};
  std::uint32_t last_ = 0;
};

// Eight bytes of a text from `from` on, as a number that orders like the text (shorter texts
// padded with zeros, so a tie needs a full comparison).
std::uint64_t OrderPrefix(std::string_view text, std::size_t from = 0) {
  std::uint64_t prefix = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return prefix;
}

// A group's texts lie in the input where the group was first seen: with a million groups, each
// read of them is a wait for memory unless they are asked for some groups ahead.
constexpr std::size_t kTextsAhead = limits::kGroupsAhead;
void FetchTexts(const Group& group) {
  __builtin_prefetch(group.sequence.data());
  __builtin_prefetch(group.orientation.data());
}

// Group numbers in walk order: by sequence, then by orientation. Prefixes and lengths of the
// texts settle the comparisons of short texts without reaching into the groups, which matters
// with a million groups.
std::vector<std::uint32_t> WalkOrder(const std::vector<Group>& groups) {
  static constexpr std::size_t kLongText = 0xffff;
  struct Entry {
    std::uint64_t sequence_prefix[2];
    std::uint64_t orientation_prefix;
    std::uint16_t sequence_length;     // at most kLongText
    std::uint16_t orientation_length;  // at most kLongText
    std::uint32_t id;
  };
  const auto capped = [](std::size_t length) {
    return static_cast<std::uint16_t>(std::min(length, kLongText));
  };
  std::vector<Entry> entries(groups.size());
  for (std::uint32_t id = 0; id < groups.size(); ++id) {
    if (id + kTextsAhead < groups.size()) FetchTexts(groups[id + kTextsAhead]);
    const Group& group = groups[id];
    entries[id] = {{OrderPrefix(group.sequence), OrderPrefix(group.sequence, 8)},
                   OrderPrefix(group.orientation),
                   capped(group.sequence.size()),
                   capped(group.orientation.size()),
                   id};
  }
  // Texts whose prefixes (zero-filled) are equal and which both fit in them differ only in
  // length, the shorter coming first.
  std::sort(entries.begin(), entries.end(), [&groups](const Entry& a, const Entry& b) {
    if (a.sequence_prefix[0] != b.sequence_prefix[0]) {
      return a.sequence_prefix[0] < b.sequence_prefix[0];
    }
    if (a.sequence_prefix[1] != b.sequence_prefix[1]) {
      return a.sequence_prefix[1] < b.sequence_prefix[1];
    }
    if (a.sequence_length <= 16 && b.sequence_length <= 16) {
      if (a.sequence_length != b.sequence_length) return a.sequence_length < b.sequence_length;
    } else if (groups[a.id].sequence != groups[b.id].sequence) {
      return groups[a.id].sequence < groups[b.id].sequence;
    }
    if (a.orientation_prefix != b.orientation_prefix) {
      return a.orientation_prefix < b.orientation_prefix;
    }
    if (a.orientation_length <= 8 && b.orientation_length <= 8) {
      return a.orientation_length < b.orientation_length;
    }
    return groups[a.id].orientation < groups[b.id].orientation;
  });
  std::vector<std::uint32_t> walk(groups.size());
  for (std::size_t i = 0; i < entries.size(); ++i) walk[i] = entries[i].id;
  return walk;
}

using limits::kDigitBits;

// Bits needed to write every rank below `groups`.
int RankBits(std::size_t groups) {
  int bits = 0;
  while ((std::size_t{1} << bits) < groups) ++bits;
  return bits;
}

// Moves hits[0, n) and their group ranks alongside so that ranks come out in increasing order,
// in place. The buckets of one pass are the top kDigitBits of the `bits` low bits of the rank, so
// that the places being filled stay few enough to be in cache; the rest of the bits are sorted
// bucket by bucket.
void PartitionByGroup(Hit* hits, std::uint32_t* ranks, std::size_t n, int bits) {
  if (n < 2 || bits <= 0) return;
  const int shift = bits > kDigitBits ? bits - kDigitBits : 0;
  const std::size_t buckets = std::size_t{1} << (bits - shift);
  struct Item {
    Hit hit;
    std::uint32_t rank;
  };
  const std::vector<std::size_t> stop = SplitIntoBuckets(
      n, buckets, [=](std::size_t i) { return Item{hits[i], ranks[i]}; },
      [=](std::size_t i, const Item& item) {
        hits[i] = item.hit;
        ranks[i] = item.rank;
      },
      [=](const Item& item) { return (item.rank >> shift) & (buckets - 1); },
      [=](std::size_t i) {
        __builtin_prefetch(hits + i, 1);
        __builtin_prefetch(ranks + i, 1);
      });
  if (shift == 0) return;
  std::size_t first = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    PartitionByGroup(hits + first, ranks + first, stop[b] - first, shift);
    first = stop[b];
  }
}

// A group whose texts, "\tSEQUENCE\tORIENTATION\t", are copied into `store`.
Group GroupOfTexts(TextStore& store, std::string_view sequence, std::string_view orientation) {
  const std::size_t length = sequence.size() + orientation.size() + 3;
  char* const text = store.Room(length);
  text[0] = '\t';
  std::memcpy(text + 1, sequence.data(), sequence.size());
  text[1 + sequence.size()] = '\t';
  std::memcpy(text + 2 + sequence.size(), orientation.data(), orientation.size());
  text[length - 1] = '\t';
  Group group;
  group.between = {text, length};
  group.sequence = {text + 1, sequence.size()};
  group.orientation = {text + 2 + sequence.size(), orientation.size()};
  return group;
}

// Orders the groups for the walk and moves the hits, in place, so that each group's hits are
// contiguous. The order of hits within a group is not kept; `name_at` still tells it.
bool LayOutGroups(std::vector<Group>& found, BigArray<std::uint32_t>& group_of,
                  BigArray<Hit>& reading, HitTable& table) {
  // Counted apart from the groups, whose records are too large to stay in cache when there are
  // a million of them.
  std::vector<std::size_t> counts(found.size(), 0);
  for (const std::uint32_t id : group_of) ++counts[id];
  const std::vector<std::uint32_t> walk = WalkOrder(found);
  std::vector<std::uint32_t> rank(found.size());
  std::size_t place = 0;
  std::size_t largest = 0;
  table.groups.reserve(found.size());
  for (std::uint32_t r = 0; r < walk.size(); ++r) {
    if (r + kTextsAhead < walk.size()) FetchTexts(found[walk[r + kTextsAhead]]);
    const std::uint32_t id = walk[r];
    rank[id] = r;
    // The texts are copied again, in walk order, for the walk to read them one after the other.
    Group group = GroupOfTexts(table.group_texts, found[id].sequence, found[id].orientation);
    group.first = place;
    group.count = counts[id];
    place += group.count;
    largest = std::max(largest, group.count);
    table.groups.push_back(group);
  }
  for (std::uint32_t& id : group_of) id = rank[id];
  PartitionByGroup(reading.data(), group_of.data(), reading.size(), RankBits(walk.size()));
  table.hits = std::move(reading);
  return table.scratch.resize(std::min(largest, limits::kScratchHits));
}

// Reads the records of one input text, in order.
class Parser {
 public:
  Parser(std::string_view text, Error& error) : text_(text), error_(error) {}

  bool Run() {
    const char* const end = text_.data() + text_.size();
    // Records are split a few ahead of being taken, so that the slot of each one's group is on
    // its way from memory by the time it is looked up (with a million groups, it is not cached).
    Pending pending[kAhead];
    std::size_t first = 0;
    std::size_t count = 0;
    bool cut_short = false;
    const char* p = SkipSpace(text_.data());
    // Splits the record at `p` into the next free place; false when there is none to split.
    const auto split_next = [&]() __attribute__((always_inline)) {
      if (p >= end) return false;
      Pending& next = pending[(first + count) % kAhead];
      next.record = p;
      if (!SplitShortRecord(p, end, next.fields) && !SplitRecord(p, end, next.fields)) {
        // The records before this one come first, and so do their errors.
        cut_short = true;
        return false;
      }
      next.lookup = GroupIndex::Prepare(next.fields.sequence, next.fields.orientation);
      index_.Prefetch(next.lookup);
      p = SkipSpace(next.fields.after);
      ++count;
      return true;
    };
    bool more = true;
    while (more && count < kAhead) more = split_next();
    while (count > 0) {
      const Pending& taken = pending[first];
      if (!TakeRecord(taken.record, taken.fields, taken.lookup)) return false;
      first = (first + 1) % kAhead;
      --count;
      if (more) more = split_next();
    }
    return !cut_short;
  }

  // Lays the hits out by group into `table`. Returns false when memory runs out.
  bool Finish(HitTable& table) { return LayOutGroups(index_.groups(), group_of_, hits_, table); }

 private:
  // The texts of one record (its name is where the record starts).
  // Left uninitialised: whichever split succeeds sets every member.
  struct Fields {
    std::string_view sequence, orientation, start, end, value;
    bool tab_separated;  // the five separators are single tabs
    const char* after;   // the byte after the value
  };

  // A record split and waiting to be taken.
  struct Pending {
    const char* record;
    Fields fields;
    GroupIndex::Lookup lookup;
  };
  static constexpr std::size_t kAhead = limits::kSplitAhead;

  bool Fail(const char* at, std::string message) {
    error_.line = LineOf(text_, static_cast<std::size_t>(at - text_.data()));
    error_.what = std::move(message);
    return false;
  }

  bool OutOfMemory() {
    error_ = Error::OutOfMemory("");
    return false;
  }

  // Room for more hits, the record at `record` being the next: as many as the rest of the text
  // holds at the rate of the records so far, a little over, so that the room reserved stays close
  // to the room used. Returns false when memory runs out.
  bool GrowRoom(const char* record) {
    const auto read = static_cast<double>(record - text_.data()) + 1;
    const double rate = static_cast<double>(hits_.size()) / read;
    const double expected = rate * static_cast<double>(text_.size()) * 1.125;
    std::size_t room = hits_.capacity() + hits_.capacity() / 8 + limits::kFirstHits;
    if (hits_.size() == 0) room = limits::kFirstHits;
    if (expected > static_cast<double>(room)) room = static_cast<std::size_t>(expected);
    return hits_.reserve(room) && group_of_.reserve(room);
  }

  bool Incomplete(const char* record, int fields_read) {
    return Fail(record, "incomplete record: " + std::to_string(fields_read) + " of 6 fields");
  }

  // Checks and stores one record whose fields are found.
  bool TakeRecord(const char* record, const Fields& fields, const GroupIndex::Lookup& lookup) {
    std::uint64_t start;
    if (!QuickCoordinate(fields.start, start) && !ReadCoordinate(fields.start, "start", start)) {
      return false;
    }
    // Checked, not kept: the sweep reads it again from the record.
    std::uint64_t end;
    if (!QuickCoordinate(fields.end, end) && !ReadCoordinate(fields.end, "end", end)) {
      return false;
    }
    const std::string_view value = fields.value;
    const ValueCheck check = QuickValue(value);
    if (check == ValueCheck::kUnsure && !CheckValue(value)) return false;

    // The hit's fields are worked out apart and stored at once: setting them one by one in place
    // has the processor wait for each narrow store before the whole hit can be copied.
    std::uint64_t end_gap = 0;
    std::uint64_t end_length = 0;
    std::uint64_t value_length = 0;
    const auto gap = static_cast<std::uint64_t>(fields.end.data() - record);
    if (gap <= Hit::kMaxEndGap && fields.end.size() <= Hit::kMaxEndLength) {
      end_gap = gap;
      end_length = fields.end.size();
      if (fields.tab_separated && value.size() <= Hit::kMaxValueLength &&
          NoLeadingZero(fields.start) && NoLeadingZero(fields.end) &&
          check == ValueCheck::kValidReportForm) {
        value_length = value.size();
      }
    }
    const std::uint32_t group = index_.Find(fields.sequence, fields.orientation, lookup);
    if (group == UINT32_MAX) return OutOfMemory();
    if (hits_.size() == hits_.capacity() && !GrowRoom(record)) return OutOfMemory();
    hits_.push_back(Hit{start, static_cast<std::uint64_t>(record - text_.data()), end_gap,
                        end_length, value_length});
    group_of_.push_back(group);
    return true;
  }

  // The usual record: six fields within the next 64 bytes. Finds every field boundary at once
  // from the whitespace bits of those bytes. Returns false, having done nothing, for any other
  // record.
  [[gnu::always_inline]] static bool SplitShortRecord(const char* p, const char* end,
                                                      Fields& fields) {
#if defined(__SSE2__)
    std::uint64_t space = 0;
    std::uint64_t tab = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      space |= std::uint64_t{SpaceMask16(p + 16 * i)} << (16 * i);
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const auto tabs = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
      tab |= std::uint64_t{tabs} << (16 * i);
    }
    // A word ends at the space after its last byte, and starts where a non-space follows a space
    // (or at the record's first byte).
    const std::uint64_t word_ends = space & ~(space << 1);
    std::uint64_t ends = word_ends;
    int start_at[6];
    int end_at[6];
#pragma GCC unroll 6
    for (int& at : end_at) {
      at = std::countr_zero(ends);  // 64 when there are no more
      ends &= ends - 1;
    }
    if (end_at[5] == 64) return false;  // the record runs past the 64 bytes
    const std::uint64_t before_last_end = (std::uint64_t{1} << end_at[5]) - 1;
    if ((space & (space << 1) & before_last_end) == 0) {
      // The usual separators, one byte each: every word but the first starts right after the
      // end of the one before.
      start_at[0] = 0;
#pragma GCC unroll 5
      for (int i = 1; i < 6; ++i) start_at[i] = end_at[i - 1] + 1;
    } else {
      std::uint64_t starts = ~space & ((space << 1) | 1);
#pragma GCC unroll 6
      for (int& at : start_at) {
        at = std::countr_zero(starts);
        starts &= starts - 1;
      }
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
    const std::uint64_t separators = word_ends & before_last_end;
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

  // The careful reading of a coordinate, for what QuickCoordinate leaves.
  bool ReadCoordinate(std::string_view text, const char* field, std::uint64_t& value) {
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
  Error& error_;
  GroupIndex index_;
  BigArray<Hit> hits_;
  BigArray<std::uint32_t> group_of_;
};

}  // namespace

char* TextStore::Room(std::size_t n) {
  if (capacity_ - used_ < n + kTextRoom) {
    capacity_ = std::max(kBlock, n + kTextRoom);
    blocks_.push_back(std::make_unique<char[]>(capacity_));
    used_ = 0;
  }
  char* const room = blocks_.back().get() + used_;
  used_ += n;
  return room;
}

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
  p = SkipSpace(p) + group.sequence.size();
  p = SkipSpace(p) + group.orientation.size();
  p = SkipSpace(p);
  record.start = TakeWord(p);
  p = SkipSpace(p);
  record.end = TakeWord(p);
  p = SkipSpace(p);
  record.value = TakeWord(p);
  return record;
}

std::uint64_t FarEndOf(const char* input, const Group& group, const Hit& hit) {
  std::uint64_t end = 0;
  (void)ParseCoordinate(FindRecordText(input, group, hit).end, end);
  return end;
}

bool ParseHits(InputText text, HitTable& table, Error& error) {
  table = HitTable{};
  if (text.size() >= kMaxInputBytes) {
    error = {"", 0, "larger than 1 TiB, more than can be read"};
    return false;
  }
  Parser parser(text.view(), error);
  if (!parser.Run()) return false;
  if (!parser.Finish(table)) {
    error = Error::OutOfMemory("");
    return false;
  }
  table.text = std::move(text);
  return true;
}

bool ReadHitFile(const char* path, HitTable& table, Error& error) {
  InputText text;
  if (!LoadFile(path, text, error)) return false;
  if (ParseHits(std::move(text), table, error)) return true;
  error.file = path;
  return false;
}

}  // namespace hitsweep
