#include "hit_reader.h"

#include <algorithm>
#include <utility>

#include "group_index.h"
#include "group_layout.h"
#include "input.h"
#include "look_ahead.h"
#include "numbers.h"
#include "record_split.h"
#include "value_check.h"

namespace hitsweep {

namespace {

// Reads the records of one input text, in order.
class Parser {
 public:
  Parser(std::string_view text, Error& error) : text_(text), error_(error), index_(text) {}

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
      int fields_found = 6;
      if (!SplitShortRecord(p, end, next.fields) &&
          !SplitRecord(p, end, next.fields, fields_found)) {
        // The records before this one come first, and so do their errors.
        Incomplete(p, fields_found);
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
    if (!LayOutGroups(text_.data(), index_.texts(), group_of_, hits_, table.groups,
                      index_.ReleaseSlots())) {
      return false;
    }
    table.hits = std::move(hits_);
    return true;
  }

 private:
  // A record split and waiting to be taken.
  struct Pending {
    const char* record;
    RecordFields fields;
    GroupIndex::Lookup lookup;
  };
  static constexpr std::size_t kAhead = ahead::kSplit;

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
    // Close to the memory budget, room for a few more hits at a time rather than none.
    const std::size_t least = hits_.capacity() + limits::kFirstHits;
    // The group numbers are stored one for one with the hits: as much room for them.
    return (hits_.reserve(room) || hits_.reserve(least)) && group_of_.reserve(hits_.capacity());
  }

  bool Incomplete(const char* record, int fields_read) {
    return Fail(record, "incomplete record: " + std::to_string(fields_read) + " of 6 fields");
  }

  // Checks and stores one record whose fields are found.
  bool TakeRecord(const char* record, const RecordFields& fields,
                  const GroupIndex::Lookup& lookup) {
    std::uint64_t start;
    if (!ReadCoordinate(fields.start, "start", start)) return false;
    // Checked, not kept: the sweep reads it again from the record.
    std::uint64_t end;
    if (!ReadCoordinate(fields.end, "end", end)) return false;
    const std::string_view value = fields.value;
    const ValueCheck check = QuickValue(value);
    if (check == ValueCheck::kUnsure && !CheckValue(value)) return false;

    const bool tabbed =
        fields.tab_separated && NoLeadingZero(fields.start) && NoLeadingZero(fields.end);
    const std::uint32_t group = index_.Find(fields.sequence, fields.orientation, lookup);
    if (group == GroupIndex::kOutOfMemory) return OutOfMemory();
    if (group == GroupIndex::kTooMany) {
      return Fail(record, "more than " + std::to_string(GroupIndex::kMostGroups) +
                              " (sequence, orientation) pairs, more than can be told apart");
    }
    if (hits_.size() == hits_.capacity() && !GrowRoom(record)) return OutOfMemory();
    hits_.push_back(Hit{
        start,
        RecordPlace::Of(static_cast<std::uint64_t>(record - text_.data()),
                        static_cast<std::uint64_t>(fields.end.data() - record), fields.end.size(),
                        tabbed ? value.size() : 0, check == ValueCheck::kValidReportForm)});
    group_of_.push_back(group);
    return true;
  }

  static bool NoLeadingZero(std::string_view digits) {
    return digits.size() == 1 || digits[0] != '0';
  }

  // Reads a coordinate, or fails with what is wrong with it.
  bool ReadCoordinate(std::string_view text, const char* field, std::uint64_t& value) {
    switch (ParseCoordinate(text, value)) {
      case FieldStatus::kOk:
        return true;
      case FieldStatus::kOutOfRange:
        return Fail(text.data(), std::string(field) + " '" + ShownText(text) +
                                     "' is larger than 18446744073709551615");
      case FieldStatus::kMalformed:
        break;
    }
    return Fail(text.data(),
                std::string(field) + " '" + ShownText(text) + "' is not an unsigned integer");
  }

  bool CheckValue(std::string_view text) {
    DecimalParts parts;
    if (!ScanDecimal(text, parts)) {
      return Fail(text.data(), "value '" + ShownText(text) + "' is not a decimal number");
    }
    if (!IsFiniteValue(parts, text)) {
      return Fail(text.data(),
                  "value '" + ShownText(text) + "' is out of the range of a 64-bit float");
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

bool ParseHits(InputText text, HitTable& table, Error& error) {
  table = HitTable{};
  if (text.size() >= kMaxInputBytes) {
    error = Error::TooLarge("");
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
