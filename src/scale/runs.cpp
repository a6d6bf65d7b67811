#include "scale/runs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "hits/look_ahead.h"
#include "hits/record_text.h"
#include "hits/text.h"

namespace hitsweep {

namespace {

// A run's records, each whole in one block of the spill file: a group's, 'G' and the lengths of
// its sequence and orientation, then the texts; a hit's, 'H', its start, end and order, the
// lengths of its name, start, end, value and own orientation (empty unless its group is of any
// orientation) in a byte each, then the texts ('L' with lengths of four bytes where one does not
// fit a byte). Numbers are in the machine's order: a spill file is
// read only by the run that wrote it.
constexpr char kGroup = 'G';
constexpr char kHit = 'H';
constexpr char kLongHit = 'L';
// The same, for a hit whose value the report writes as it stands.
constexpr char kHitAsWritten = 'h';
constexpr char kLongHitAsWritten = 'l';

// The bytes a short text of a record is copied in: a text of up to this many bytes, which has
// this many readable bytes from its start (in the input's padding, or SpillFile::kReadSlack), is
// copied by one fixed-size move.
constexpr std::size_t kShortText = 16;
static_assert(kShortText <= SpillFile::kReadSlack && kShortText <= InputText::kPadding);

char* Put(char* p, const void* value, std::size_t size) {
  std::memcpy(p, value, size);
  return p + size;
}
char* PutText(char* p, std::string_view text) {
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  return p + text.size();
}
// PutText for a text with kShortText readable bytes from its start, and room for as many at `p`.
char* PutPaddedText(char* p, std::string_view text) {
  if (text.empty()) return p;
  if (text.size() <= kShortText) {
    std::memcpy(p, text.data(), kShortText);
  } else {
    std::memcpy(p, text.data(), text.size());
  }
  return p + text.size();
}
template <typename T>
T Get(const char*& p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return value;
}

bool AppendGroup(std::string_view sequence, std::string_view orientation, SpillFile& spill,
                 Error& error) {
  char* p = spill.Room(1 + 8 + sequence.size() + orientation.size(), error);
  if (p == nullptr) return false;
  *p++ = kGroup;
  const auto s = static_cast<std::uint32_t>(sequence.size());
  const auto o = static_cast<std::uint32_t>(orientation.size());
  p = Put(p, &s, 4);
  p = Put(p, &o, 4);
  p = PutText(p, sequence);
  p = PutText(p, orientation);
  spill.Advance(p);
  return true;
}

bool AppendHitRecord(std::uint64_t start, std::uint64_t end, std::uint64_t order,
                     const RecordText& record, SpillFile& spill, Error& error) {
  const std::string_view texts_of[] = {record.name, record.start, record.end, record.value,
                                       record.orientation};
  std::size_t texts = 0;
  bool short_lengths = true;
  for (const std::string_view text : texts_of) {
    texts += text.size();
    short_lengths = short_lengths && text.size() <= UINT8_MAX;
  }
  char* p = spill.Room(1 + 24 + 4 * std::size(texts_of) + texts + kShortText, error);
  if (p == nullptr) return false;
  if (record.value_as_written) {
    *p++ = short_lengths ? kHitAsWritten : kLongHitAsWritten;
  } else {
    *p++ = short_lengths ? kHit : kLongHit;
  }
  p = Put(p, &start, 8);
  p = Put(p, &end, 8);
  p = Put(p, &order, 8);
  for (const std::string_view text : texts_of) {
    if (short_lengths) {
      *p++ = static_cast<char>(text.size());
    } else {
      const auto length = static_cast<std::uint32_t>(text.size());
      p = Put(p, &length, 4);
    }
  }
  for (const std::string_view text : texts_of) p = PutPaddedText(p, text);
  spill.Advance(p);
  return true;
}

// Orders by the walk: sequence, then orientation.
bool GroupBefore(const StreamHit& a, const StreamHit& b) {
  const int order = a.sequence.compare(b.sequence);
  return order != 0 ? order < 0 : a.orientation < b.orientation;
}
bool SameGroup(const StreamHit& a, const StreamHit& b) {
  return a.sequence == b.sequence && a.orientation == b.orientation;
}

}  // namespace

bool AppendHit(const StreamHit& hit, bool new_group, SpillFile& spill, Error& error) {
  if (new_group && !AppendGroup(hit.sequence, hit.orientation, spill, error)) return false;
  return AppendHitRecord(hit.start, hit.end, hit.order, hit.record, spill, error);
}

bool WriteRun(const HitTable& table, std::uint64_t offset, SpillFile& spill, SortedRun& run,
              Error& error) {
  if (!spill.Flush(error)) return false;
  run.begin = spill.size();
  const char* const input = table.text.begin();
  // The records lie wherever the input had them: each is asked for ahead of its turn.
  RecordFetcher fetcher(input);
  const std::span<const Hit> all = table.hits;
  for (std::size_t g = 0; g < table.group_count(); ++g) {
    const Group group = table.GroupAt(g);
    if (group.count == 0) continue;
    if (!AppendGroup(group.sequence, group.orientation, spill, error)) return false;
    const std::span<const Hit> hits = table.HitsOf(group);
    const std::span<const Hit> following = all.subspan(group.first + group.count);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      fetcher.Before(i, hits, following);
      const Hit& hit = hits[i];
      if (!AppendHitRecord(hit.start, EndOf(input, group, hit), offset + hit.record.name_at,
                           FindRecordText(input, group, hit), spill, error)) {
        return false;
      }
    }
    fetcher.Done(hits.size());
  }
  if (!spill.Flush(error)) return false;
  run.end = spill.size();
  return true;
}

bool RunReader::Next(Error& error) {
  for (;;) {
    if (payload_.empty()) {
      if (at_ >= end_) return false;
      block_at_ = at_;
      if (!spill_.ReadBlock(at_, block_, payload_, at_, error)) return false;
      if (resume_at_ != kNoResume) {
        if (resume_at_ >= payload_.size()) return spill_.Changed(error);
        payload_.remove_prefix(std::exchange(resume_at_, kNoResume));
      }
      continue;
    }
    const char* p = payload_.data();
    const char tag = *p++;
    if (tag == kGroup) {
      const auto s = Get<std::uint32_t>(p);
      const auto o = Get<std::uint32_t>(p);
      sequence_.assign(p, s);
      orientation_.assign(p + s, o);
      ++groups_;
      payload_.remove_prefix(1 + 8 + s + o);
      continue;
    }
    record_at_ = static_cast<std::size_t>(payload_.data() - block_.data());
    hit_.sequence = sequence_;
    hit_.orientation = orientation_;
    hit_.start = Get<std::uint64_t>(p);
    hit_.end = Get<std::uint64_t>(p);
    hit_.order = Get<std::uint64_t>(p);
    const bool short_lengths = tag == kHit || tag == kHitAsWritten;
    hit_.record.value_as_written = tag == kHitAsWritten || tag == kLongHitAsWritten;
    std::size_t lengths[5];
    for (std::size_t& length : lengths) {
      length = short_lengths ? static_cast<unsigned char>(*p++) : Get<std::uint32_t>(p);
    }
    std::string_view* const texts[] = {&hit_.record.name, &hit_.record.start, &hit_.record.end,
                                       &hit_.record.value, &hit_.record.orientation};
    for (int i = 0; i < 5; ++i) {
      *texts[i] = {p, lengths[i]};
      p += lengths[i];
    }
    payload_.remove_prefix(static_cast<std::size_t>(p - payload_.data()));
    return true;
  }
}

RunMerger::RunMerger(const SpillFile& spill, const std::vector<SortedRun>& runs) : spill_(&spill) {
  for (const SortedRun& run : runs) readers_.push_back(std::make_unique<RunReader>(spill, run));
}

RunMerger::RunMerger(const GroupPlace& place) : spill_(place.spill), one_group_(true) {
  for (const ReaderPlace& at : place.readers) {
    readers_.push_back(std::make_unique<RunReader>(*place.spill, at));
  }
}

void RunMerger::PlaceInGroup(GroupPlace& place) const {
  place.spill = spill_;
  place.readers.clear();
  if (last_ != nullptr) place.readers.push_back(last_->place());
  for (const Turn& turn : active_) place.readers.push_back(turn.reader->place());
}

void RunMerger::Activate(RunReader* reader) {
  active_.push_back({reader->hit().start, reader->hit().order, reader});
  std::push_heap(active_.begin(), active_.end(), Later);
}

void RunMerger::TakeNextGroup() {
  RunReader* least = nullptr;
  for (RunReader* reader : waiting_) {
    if (least == nullptr || GroupBefore(reader->hit(), least->hit())) least = reader;
  }
  if (least == nullptr) return;
  const StreamHit group = least->hit();
  std::erase_if(waiting_, [&](RunReader* reader) {
    if (!SameGroup(reader->hit(), group)) return false;
    Activate(reader);
    return true;
  });
}

bool RunMerger::Next(Error& error) {
  if (!started_) {
    started_ = true;
    for (const auto& reader : readers_) {
      if (reader->Next(error)) {
        if (one_group_) {
          Activate(reader.get());
        } else {
          waiting_.push_back(reader.get());
        }
      } else if (error) {
        return false;
      }
    }
  } else if (last_ != nullptr) {
    // The reader of the last hit moves on: it stays in the group, waits for a later one, or is
    // done.
    const std::uint64_t group = last_->groups();
    if (last_->Next(error)) {
      if (last_->groups() == group) {
        Activate(last_);
      } else {
        waiting_.push_back(last_);
      }
    } else if (error) {
      return false;
    }
    last_ = nullptr;
  }
  if (active_.empty() && !one_group_) TakeNextGroup();
  if (active_.empty()) return false;
  std::pop_heap(active_.begin(), active_.end(), Later);
  last_ = active_.back().reader;
  active_.pop_back();
  hit_ = &last_->hit();
  return true;
}

bool MergeRuns(const SpillFile& from, const std::vector<SortedRun>& runs, SpillFile& to,
               SortedRun& run, Error& error) {
  if (!to.Flush(error)) return false;
  run.begin = to.size();
  RunMerger merger(from, runs);
  std::string sequence;
  std::string orientation;
  bool first = true;
  while (merger.Next(error)) {
    const StreamHit& hit = merger.hit();
    const bool new_group = first || hit.sequence != sequence || hit.orientation != orientation;
    if (new_group) {
      sequence.assign(hit.sequence);
      orientation.assign(hit.orientation);
      first = false;
    }
    if (!AppendHit(hit, new_group, to, error)) return false;
  }
  if (error) return false;
  if (!to.Flush(error)) return false;
  run.end = to.size();
  return true;
}

bool MergeDown(std::unique_ptr<SpillFile>& spill, std::vector<SortedRun>& runs, std::size_t fan_in,
               const std::string& dir, Error& error) {
  while (runs.size() > fan_in) {
    auto merged = std::make_unique<SpillFile>();
    if (!merged->Create(dir, error)) return false;
    std::vector<SortedRun> fewer;
    for (std::size_t first = 0; first < runs.size(); first += fan_in) {
      const std::vector<SortedRun> some(
          runs.begin() + static_cast<std::ptrdiff_t>(first),
          runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs.size(), first + fan_in)));
      SortedRun run;
      if (!MergeRuns(*spill, some, *merged, run, error)) return false;
      fewer.push_back(run);
    }
    spill = std::move(merged);
    runs = std::move(fewer);
  }
  return true;
}

}  // namespace hitsweep
