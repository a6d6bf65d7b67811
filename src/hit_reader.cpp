#include "hit_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "group_index.h"
#include "group_layout.h"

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

// Reads the records of one input text, in order.
class Parser {
 public:
  Parser(std::string_view text, Error& error)
      : text_(text), error_(error), index_(text.data()) {}

  bool Run() {
    if (!index_.Init()) return OutOfMemory();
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
  bool Finish(HitTable& table) {
    std::size_t largest = 0;
    if (!LayOutGroups(text_.data(), index_.texts(), group_of_, hits_, table.groups, largest,
                      index_.ReleaseSlots())) {
      return false;
    }
    table.hits = std::move(hits_);
    return table.scratch.resize(std::min(largest, limits::kScratchHits));
  }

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
    if (group == GroupIndex::kOutOfMemory) return OutOfMemory();
    if (group == GroupIndex::kTooMany) {
      return Fail(record, "more than " + std::to_string(GroupIndex::kMostGroups) +
                              " (sequence, orientation) pairs, more than can be told apart");
    }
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
    const BlockMasks masks = ClassifyBlock64(p);
    const std::uint64_t space = masks.space;
    const std::uint64_t tab = masks.tab;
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

Group HitTable::GroupAt(std::size_t g) const {
  return hitsweep::GroupAt(text.begin(), groups.data(), g);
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
