#include "read/hit_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_classes.h"
#include "base/parallel.h"
#include "formats/convert.h"
#include "hits/look_ahead.h"
#include "hits/numbers.h"
#include "hits/value_check.h"
#include "input/input.h"
#include "read/group_index.h"
#include "read/group_layout.h"
#include "read/record_split.h"
#include "read/text_chunks.h"

namespace hitsweep {

namespace {

// What went wrong in a part of the text: where (an offset of the text), in the record that
// begins where (the same offset for a fault of the whole record), and what, or that memory ran
// out.
struct Failure {
  bool failed = false;
  bool out_of_memory = false;
  std::size_t at = 0;
  std::string what;
  std::size_t record_at = at;
};

std::string TooManyGroups() {
  return "more than " + std::to_string(GroupIndex::kMostGroups) +
         " (sequence, orientation) pairs, more than can be told apart";
}

// Reads the records of one input text that begin in [from, stop), in order (`from` is the first
// byte of a record, or `stop`). A record may end past `stop`. Its hits go into arrays of its own,
// grown as they fill, or into a slice of arrays shared with the parsers of other parts
// (UseSlice), which never grows. Parsers of the parts of one text run side by side on several
// threads, each writing its own counts with every record: each has cache lines of its own, so
// that one's writes never take away the lines another reads.
class alignas(kCacheLineBytes) Parser {
 public:
  Parser(std::string_view text, std::size_t from, std::size_t stop, Shard shard, ValueRule values,
         bool by_sequence)
      : text_(text),
        from_(from),
        stop_(stop),
        shard_(shard),
        values_(values),
        by_sequence_(by_sequence),
        index_(text, by_sequence) {}

  // Returns false with failure() set on the first error or when memory runs out.
  bool Run() {
    if (!index_.Init()) return OutOfMemory();
    const char* const end = text_.data() + text_.size();
    const char* const stop = text_.data() + stop_;
    // Records are split a few ahead of being taken, so that the slot of each one's group is on
    // its way from memory by the time it is looked up (with a million groups, it is not cached).
    Pending pending[kAhead];
    std::size_t first = 0;
    std::size_t count = 0;
    bool cut_short = false;
    const char* p = SkipSpace(text_.data() + from_);
    // Splits the record at `p` into the next free place; false when there is none to split.
    const auto split_next = [&]() __attribute__((always_inline)) {
      if (p >= stop) return false;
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
      next.lookup = GroupIndex::Prepare(next.fields.sequence, KeyOrientation(next.fields));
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

  const Failure& failure() const { return failure_; }

  // Has the hits go to `hits` and their groups to `group_of`, room for `room` of each, instead of
  // arrays of the parser's own. Before Run.
  void UseSlice(Hit* hits, std::uint32_t* group_of, std::size_t room) {
    out_hits_ = hits;
    out_groups_ = group_of;
    room_ = room;
    fixed_room_ = true;
  }

  // True when the part held more records than its slice has room for: it was not read to its
  // end, and failure() tells nothing.
  bool overflowed() const { return overflowed_; }

  // The hits taken so far.
  std::size_t hit_count() const { return taken_; }

  // Copies the hits taken into arrays of the parser's own, and their groups, to `hits` and
  // `group_of`, and lets the arrays go. Returns how many there were.
  std::size_t MoveHitsTo(Hit* hits, std::uint32_t* group_of) {
    if (taken_ > 0) {
      std::memcpy(hits, out_hits_, taken_ * sizeof(Hit));
      std::memcpy(group_of, out_groups_, taken_ * sizeof(std::uint32_t));
    }
    hits_ = BigArray<Hit>{};
    group_of_ = BigArray<std::uint32_t>{};
    out_hits_ = nullptr;
    out_groups_ = nullptr;
    room_ = 0;
    return taken_;
  }

  // Lays the hits out by group into `table`. Returns false when memory runs out.
  bool Finish(HitTable& table) {
    (void)hits_.resize(taken_);
    (void)group_of_.resize(taken_);
    if (!LayOutGroups(text_.data(), index_.texts(), group_of_, hits_, table.groups,
                      index_.ReleaseSlots(), by_sequence_)) {
      return false;
    }
    table.hits = std::move(hits_);
    table.any_orientation = by_sequence_;
    return true;
  }

  // Gives up the texts of the part's groups (numbered as the groups of its hits in its slice
  // number them) and the count of its hits. The index's slots are let go.
  ChunkGroups TakeGroups() {
    (void)index_.ReleaseSlots();
    return {std::move(index_.texts()), taken_};
  }

 private:
  // A record split and waiting to be taken.
  struct Pending {
    const char* record;
    RecordFields fields;
    GroupIndex::Lookup lookup;
  };
  static constexpr std::size_t kAhead = ahead::kSplit;

  // The orientation a record's group is keyed by: none when groups are by sequence alone.
  std::string_view KeyOrientation(const RecordFields& fields) const {
    return by_sequence_ ? fields.orientation.substr(0, 0) : fields.orientation;
  }

  // A fault at `at`, in the record that begins at `record` (or at `at` itself).
  [[gnu::noinline]] bool Fail(const char* at, std::string message, const char* record = nullptr) {
    const auto offset = [this](const char* p) {
      return static_cast<std::size_t>(p - text_.data());
    };
    failure_ = {true, false, offset(at), std::move(message),
                offset(record != nullptr ? record : at)};
    return false;
  }

  bool OutOfMemory() {
    failure_ = {true, true, 0, {}};
    return false;
  }

  // Room for more hits, the record at `record` being the next: as many as the rest of the text
  // holds at the rate of the records so far, a little over, so that the room reserved stays close
  // to the room used. Returns false when memory runs out.
  bool GrowRoom(const char* record) {
    (void)hits_.resize(taken_);
    (void)group_of_.resize(taken_);
    const auto read = static_cast<double>(record - (text_.data() + from_)) + 1;
    const double rate = static_cast<double>(hits_.size()) / read;
    const double expected = rate * static_cast<double>(stop_ - from_) * 1.125;
    std::size_t room = hits_.capacity() + hits_.capacity() / 8 + limits::kFirstHits;
    if (hits_.size() == 0) room = limits::kFirstHits;
    if (expected > static_cast<double>(room)) room = static_cast<std::size_t>(expected);
    // Close to the memory budget, room for a few more hits at a time rather than none.
    const std::size_t least = hits_.capacity() + limits::kFirstHits;
    // The group numbers are stored one for one with the hits: as much room for them.
    if (!(hits_.reserve(room) || hits_.reserve(least)) || !group_of_.reserve(hits_.capacity())) {
      return false;
    }
    out_hits_ = hits_.data();
    out_groups_ = group_of_.data();
    room_ = hits_.capacity();
    return true;
  }

  // Room for the hit of the record at `record`, which comes when all there is is taken.
  [[gnu::noinline]] bool MakeRoom(const char* record) {
    if (!fixed_room_) return GrowRoom(record) || OutOfMemory();
    overflowed_ = true;
    return false;
  }

  bool Incomplete(const char* record, int fields_read) {
    return Fail(record, "incomplete record: " + std::to_string(fields_read) + " of 6 fields");
  }

  // True when the record of `sequence` belongs to the run's shard. Records of one sequence often
  // come together: the answer for the last sequence is kept.
  bool InShard(std::string_view sequence) {
    if (shard_.count == 0) return true;
    if (sequence != last_sequence_ || !any_sequence_) {
      last_sequence_ = sequence;
      any_sequence_ = true;
      last_in_shard_ = ShardOf(sequence, shard_.count) == shard_.index;
    }
    return last_in_shard_;
  }

  // Checks and stores one record whose fields are found; a shard takes only its own records,
  // and leaves the others unchecked.
  bool TakeRecord(const char* record, const RecordFields& fields,
                  const GroupIndex::Lookup& lookup) {
    if (!InShard(fields.sequence)) return true;
    std::uint64_t start;
    if (!QuickCoordinate(fields.start, start) &&
        !ReadCoordinate(fields.start, "start", record, start)) {
      return false;
    }
    // Checked, not kept: the sweep reads it again from the record.
    std::uint64_t end;
    if (!QuickCoordinate(fields.end, end) && !ReadCoordinate(fields.end, "end", record, end)) {
      return false;
    }
    const std::string_view value = fields.value;
    const ValueCheck check = QuickValue(value);
    // A value that is not a number, where any word may be one, is never in report form: the
    // report then finds it in the record and writes it as it stands.
    bool number = true;
    if (check == ValueCheck::kUnsure) {
      number = values_ == ValueRule::kAnyWord ? IsNumberValue(value) : CheckValue(value, record);
      if (!number && values_ == ValueRule::kNumber) return false;
    }

    const bool tabbed =
        number && fields.tab_separated && NoLeadingZero(fields.start) && NoLeadingZero(fields.end);
    const std::uint32_t group = index_.Find(fields.sequence, KeyOrientation(fields), lookup);
    if (group == GroupIndex::kOutOfMemory) return OutOfMemory();
    if (group == GroupIndex::kTooMany) {
      return Fail(record, TooManyGroups());
    }
    if (taken_ == room_ && !MakeRoom(record)) return false;
    out_hits_[taken_] =
        Hit{start, RecordPlace::Of(static_cast<std::uint64_t>(record - text_.data()),
                                   static_cast<std::uint64_t>(fields.end.data() - record),
                                   fields.end.size(), tabbed ? value.size() : 0,
                                   check == ValueCheck::kValidReportForm)};
    out_groups_[taken_] = group;
    ++taken_;
    return true;
  }

  static bool NoLeadingZero(std::string_view digits) {
    return digits.size() == 1 || digits[0] != '0';
  }

  // The careful reading of a coordinate of the record at `record`, for what QuickCoordinate
  // leaves: reads it, or fails with what is wrong with it.
  [[gnu::noinline]] bool ReadCoordinate(std::string_view text, const char* field,
                                        const char* record, std::uint64_t& value) {
    switch (ParseCoordinate(text, value)) {
      case FieldStatus::kOk:
        return true;
      case FieldStatus::kOutOfRange:
        return Fail(
            text.data(),
            std::string(field) + " '" + ShownText(text) + "' is larger than 18446744073709551615",
            record);
      case FieldStatus::kMalformed:
        break;
    }
    return Fail(text.data(),
                std::string(field) + " '" + ShownText(text) + "' is not an unsigned integer",
                record);
  }

  // Checks the value of the record at `record` carefully, for what QuickValue leaves.
  [[gnu::noinline]] bool CheckValue(std::string_view text, const char* record) {
    DecimalParts parts;
    if (!ScanDecimal(text, parts)) {
      return Fail(text.data(), "value '" + ShownText(text) + "' is not a decimal number", record);
    }
    if (!IsFiniteValue(parts, text)) {
      return Fail(text.data(),
                  "value '" + ShownText(text) + "' is out of the range of a 64-bit float", record);
    }
    return true;
  }

  std::string_view text_;
  std::size_t from_;
  std::size_t stop_;
  Shard shard_;
  ValueRule values_;
  bool by_sequence_;
  std::string_view last_sequence_;
  bool any_sequence_ = false;
  bool last_in_shard_ = false;
  Failure failure_;
  GroupIndex index_;
  // The arrays of the parser's own, when it has no slice; their sizes are brought up to
  // `taken_` only when they grow or are handed on.
  BigArray<Hit> hits_;
  BigArray<std::uint32_t> group_of_;
  Hit* out_hits_ = nullptr;
  std::uint32_t* out_groups_ = nullptr;
  std::size_t taken_ = 0;
  std::size_t room_ = 0;
  bool fixed_room_ = false;
  bool overflowed_ = false;
};

}  // namespace

bool RefusesFirstLine(std::string_view text, Error& error, const TextPlace& place) {
  // Only as far as the line's end or its sixth field: a record on one line is never looked at.
  std::size_t fields = 0;
  std::size_t end = 0;
  for (; end < text.size() && text[end] != '\n' && text[end] != '\r' && fields < 6; ++end) {
    fields += !IsSpace(static_cast<unsigned char>(text[end])) &&
              (end == 0 || IsSpace(static_cast<unsigned char>(text[end - 1])));
  }
  if (fields == 0 || fields >= 6 || LineHint(text.substr(0, end)).empty()) return false;
  error = {ErrorKind::kInput, "", 1,
           "incomplete record: " + std::to_string(fields) + " of 6 fields"};
  FailedAt(place, error);
  return true;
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

namespace {

// Sets `error` to what `failure` says, a line of `text` where there is one.
bool Failed(std::string_view text, const Failure& failure, Error& error) {
  if (failure.out_of_memory) {
    error = Error::OutOfMemory("");
  } else {
    error.kind = ErrorKind::kInput;
    error.line = LineOf(text, failure.record_at);
    const std::uint64_t field_line = LineOf(text, failure.at);
    if (field_line != error.line) error.field_line = field_line;
    error.what = failure.what;
  }
  return false;
}

// The offset of the first byte of the record whose sequence starts at `sequence_at`.
std::size_t RecordOfSequence(std::string_view text, std::size_t sequence_at) {
  std::size_t at = sequence_at;
  while (at > 0 && IsSpace(static_cast<unsigned char>(text[at - 1]))) --at;
  while (at > 0 && !IsSpace(static_cast<unsigned char>(text[at - 1]))) --at;
  return at;
}

// Moves the hits each parser took, and their groups, to follow those of the parser before, each
// parser's having been put at the start of its slice (where `slice_at` says).
void CloseUpSlices(const std::vector<std::unique_ptr<Parser>>& parsers,
                   const std::vector<std::size_t>& slice_at, BigArray<Hit>& hits,
                   BigArray<std::uint32_t>& group_of) {
  std::size_t to = 0;
  for (std::size_t c = 0; c < parsers.size(); ++c) {
    const std::size_t count = parsers[c]->hit_count();
    if (to != slice_at[c]) {
      std::memmove(hits.data() + to, hits.data() + slice_at[c], count * sizeof(Hit));
      std::memmove(group_of.data() + to, group_of.data() + slice_at[c],
                   count * sizeof(std::uint32_t));
    }
    to += count;
  }
  (void)hits.resize(to);
  (void)group_of.resize(to);
}

// Moves the hits of the parsers that grew arrays of their own, and their groups, into `hits` and
// `group_of`, one parser's after another's. Returns false when memory runs out.
bool GatherHits(const std::vector<std::unique_ptr<Parser>>& parsers, BigArray<Hit>& hits,
                BigArray<std::uint32_t>& group_of) {
  std::size_t total = 0;
  for (const std::unique_ptr<Parser>& parser : parsers) total += parser->hit_count();
  if (!hits.resize(total) || !group_of.resize(total)) return false;
  std::size_t to = 0;
  for (const std::unique_ptr<Parser>& parser : parsers) {
    to += parser->MoveHitsTo(hits.data() + to, group_of.data() + to);
  }
  return true;
}

// ParseHits on several threads: the text cut into `chunk_count` chunks, each read apart with
// groups of its own into its slice of the one hit array, the slices laid out by the cutter's
// count of records (a shard's chunks into arrays of their own, gathered), and merged by the
// layout in place. Returns false with `overflowed` set when
// a chunk held more records than its count (which six words to a record rule out): the caller
// then reads the text as one chunk.
bool ParseChunks(InputText& text, HitTable& table, Error& error, int threads,
                 std::size_t chunk_count, Shard shard, ValueRule values, bool by_sequence,
                 bool& overflowed) {
  overflowed = false;
  const std::string_view view = text.view();
  const std::vector<TextChunk> chunks = CutIntoChunks(view, chunk_count, threads);
  std::vector<std::size_t> slice_at(chunks.size() + 1, 0);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    slice_at[c + 1] = slice_at[c] + chunks[c].records;
  }
  // A shard keeps only its own records, a share the count does not tell: room for every record
  // would hold many times the memory its hits take. Its chunks grow arrays of their own, gathered
  // into one afterwards.
  const bool sliced = shard.count == 0;
  BigArray<Hit> hits;
  BigArray<std::uint32_t> group_of;
  if (sliced && (!hits.resize(slice_at.back()) || !group_of.resize(slice_at.back()))) {
    error = Error::OutOfMemory("");
    return false;
  }
  std::vector<std::unique_ptr<Parser>> parsers(chunks.size());
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    parsers[c] = std::make_unique<Parser>(view, chunks[c].first_record, chunks[c].end, shard,
                                          values, by_sequence);
    if (sliced) {
      parsers[c]->UseSlice(hits.data() + slice_at[c], group_of.data() + slice_at[c],
                           chunks[c].records);
    }
  }
  std::atomic<bool> out_of_memory{false};
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    // A chunk after one that failed is read all the same: only the first failure in text order
    // counts, and which chunk fails first in time does not tell it.
    try {
      parsers[c]->Run();
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
    }
  }
  if (out_of_memory.load()) {
    error = Error::OutOfMemory("");
    return false;
  }
  for (const std::unique_ptr<Parser>& parser : parsers) {
    if (parser->overflowed()) {
      overflowed = true;
      return false;
    }
  }
  // The first failure in text order; the layout may find, before it, a group beyond the most.
  std::optional<Failure> first_failure;
  for (const std::unique_ptr<Parser>& parser : parsers) {
    if (parser->failure().failed) {
      first_failure = parser->failure();
      break;
    }
  }
  if (first_failure && first_failure->out_of_memory) {
    return Failed(view, *first_failure, error);
  }
  if (sliced) {
    // A failure leaves the end of a slice empty.
    CloseUpSlices(parsers, slice_at, hits, group_of);
  } else if (!GatherHits(parsers, hits, group_of)) {
    error = Error::OutOfMemory("");
    return false;
  }
  std::vector<ChunkGroups> groups;
  groups.reserve(parsers.size());
  for (const std::unique_ptr<Parser>& parser : parsers) groups.push_back(parser->TakeGroups());
  parsers.clear();
  // The groups are told apart only now: a group beyond the most that can be may come first.
  std::size_t beyond_the_most = SIZE_MAX;
  if (!LayOutChunkGroups(view.data(), groups, hits, group_of, GroupIndex::kMostGroups, table.groups,
                         beyond_the_most, threads, by_sequence)) {
    error = Error::OutOfMemory("");
    return false;
  }
  table.hits = std::move(hits);
  table.any_orientation = by_sequence;
  if (beyond_the_most != SIZE_MAX) {
    const std::size_t record = RecordOfSequence(view, beyond_the_most);
    if (!first_failure || record < first_failure->at) {
      return Failed(view, {true, false, record, TooManyGroups()}, error);
    }
  }
  if (first_failure) return Failed(view, *first_failure, error);
  return true;
}

// ParseHitsInChunks with its error counted from the text's start, and naming no file.
bool ParseChunksOf(InputText&& text, HitTable& table, Error& error, int threads, std::size_t chunks,
                   Shard shard, ValueRule values, bool by_sequence) {
  table = HitTable{};
  if (text.size() >= kMaxInputBytes) {
    error = Error::TooLarge("");
    return false;
  }
  if (chunks > 1) {
    bool overflowed = false;
    if (ParseChunks(text, table, error, threads, chunks, shard, values, by_sequence, overflowed)) {
      table.text = std::move(text);
      return true;
    }
    if (!overflowed) return false;
    table = HitTable{};
  }
  Parser parser(text.view(), 0, text.size(), shard, values, by_sequence);
  if (!parser.Run()) return Failed(text.view(), parser.failure(), error);
  if (!parser.Finish(table)) {
    error = Error::OutOfMemory("");
    return false;
  }
  table.text = std::move(text);
  return true;
}

}  // namespace

bool ParseHitsInChunks(InputText&& text, HitTable& table, Error& error, int threads,
                       std::size_t chunks, Shard shard, ValueRule values, bool by_sequence,
                       const TextPlace& place) {
  return ParseChunksOf(std::move(text), table, error, threads, chunks, shard, values,
                       by_sequence) ||
         FailedAt(place, error);
}

bool ParseHits(InputText&& text, HitTable& table, Error& error, int threads, Shard shard,
               ValueRule values, bool by_sequence, const TextPlace& place) {
  // Four chunks for each thread, so that one slow chunk does not keep the others waiting; none
  // so small that reading it apart costs more than it spares.
  const std::size_t chunks = threads > 1 ? std::min(4 * static_cast<std::size_t>(threads),
                                                    text.size() / limits::kLeastChunk)
                                         : 1;
  return ParseHitsInChunks(std::move(text), table, error, threads, chunks, shard, values,
                           by_sequence, place);
}

bool ReadHitFile(const char* path, HitTable& table, Error& error, int threads, Shard shard) {
  InputText text;
  if (!LoadFile(path, text, error, threads)) return false;
  // As a run reads a hit file: a first line of another format is refused as it stands.
  const TextPlace place{path};
  return !RefusesFirstLine(text.view(), error, place) &&
         ParseHits(std::move(text), table, error, threads, shard, ValueRule::kNumber, false, place);
}

}  // namespace hitsweep
