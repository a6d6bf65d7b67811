#include "scale/runs.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "base/parallel.h"
#include "base/thresholds.h"
#include "hits/look_ahead.h"
#include "hits/record_text.h"
#include "hits/text.h"

namespace hitsweep {

namespace {

// A run's records, each whole in one block of the spill file: a group's, 'G' and the lengths of
// its sequence and orientation, then the texts; a hit's, 'H', the widths in bytes of its start,
// end and order (four bits each, in two bytes), those numbers in as many of their low bytes, the
// lengths of its name, start, end, value and own orientation (empty unless its group is of any
// orientation) in a byte each, then the texts ('L' with lengths of four bytes where one does not
// fit a byte). Numbers in their own widths keep the runs, which are written once and read twice,
// no larger than their hits need. Numbers are in the machine's order: a spill file is read only
// by the run that wrote it.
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

// The bytes a number is written in: up to its highest byte that is not zero (none for 0).
unsigned WidthOf(std::uint64_t value) {
  return static_cast<unsigned>((std::bit_width(value) + 7) / 8);
}
// Writes the low `width` bytes of `value`, with 8 bytes of room at `p`.
char* PutNumber(char* p, std::uint64_t value, unsigned width) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, 8);
  } else {
    for (unsigned i = 0; i < width; ++i) p[i] = static_cast<char>(value >> (8 * i));
  }
  return p + width;
}
// Reads a number written in `width` bytes, with 8 readable bytes at `p`.
std::uint64_t GetNumber(const char*& p, unsigned width) {
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, p, 8);
    if (width < 8) value &= (std::uint64_t{1} << (8 * width)) - 1;
  } else {
    for (unsigned i = 0; i < width; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
  }
  p += width;
  return value;
}

// To a spill file or to SpillBlocks.
template <typename Sink>
bool AppendGroup(std::string_view sequence, std::string_view orientation, Sink& spill,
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

template <typename Sink>
bool AppendHitRecord(std::uint64_t start, std::uint64_t end, std::uint64_t order,
                     const RecordText& record, Sink& spill, Error& error) {
  const std::string_view texts_of[] = {record.name, record.start, record.end, record.value,
                                       record.orientation};
  std::size_t texts = 0;
  bool short_lengths = true;
  for (const std::string_view text : texts_of) {
    texts += text.size();
    short_lengths = short_lengths && text.size() <= UINT8_MAX;
  }
  char* p = spill.Room(1 + 2 + 24 + 4 * std::size(texts_of) + texts + kShortText, error);
  if (p == nullptr) return false;
  if (record.value_as_written) {
    *p++ = short_lengths ? kHitAsWritten : kLongHitAsWritten;
  } else {
    *p++ = short_lengths ? kHit : kLongHit;
  }
  const unsigned start_width = WidthOf(start);
  const unsigned end_width = WidthOf(end);
  const unsigned order_width = WidthOf(order);
  const auto widths = static_cast<std::uint16_t>(start_width | end_width << 4 | order_width << 8);
  p = Put(p, &widths, 2);
  p = PutNumber(p, start, start_width);
  p = PutNumber(p, end, end_width);
  p = PutNumber(p, order, order_width);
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

namespace {

// A part of a run that one thread writes: `count` hits from hit `first` of group `group` on, into
// the groups after it when they are more than the group has left; each group that it begins has
// its record first.
struct RunPiece {
  std::size_t group;
  std::size_t first;
  std::size_t count;
};

// Appends the hits of `piece` of `table`.
template <typename Sink>
bool AppendPiece(const HitTable& table, std::uint64_t offset, RunPiece piece, Sink& sink,
                 Error& error) {
  const char* const input = table.text.begin();
  // The records lie wherever the input had them: each is asked for ahead of its turn.
  RecordFetcher fetcher(input);
  for (std::size_t g = piece.group, first = piece.first, left = piece.count; left > 0;
       ++g, first = 0) {
    const Group group = table.GroupAt(g);
    if (group.count == 0) continue;
    if (first == 0 && !AppendGroup(group.sequence, group.orientation, sink, error)) return false;
    const std::size_t take = std::min(left, group.count - first);
    const std::span<const Hit> hits = table.HitsOf(group).subspan(first, take);
    // The records of the hits after these, of this group and of the next, are asked for too.
    const std::span<const Hit> following =
        std::span<const Hit>(table.hits).subspan(group.first + first + take);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      fetcher.Before(i, hits, following);
      const Hit& hit = hits[i];
      if (!AppendHitRecord(hit.start, EndOf(input, group, hit), offset + hit.record.name_at,
                           FindRecordText(input, group, hit), sink, error)) {
        return false;
      }
    }
    left -= take;
  }
  return true;
}

// The table's hits in walk order, in pieces of limits::kRunPieceHits (the last fewer): a piece
// goes on into the next groups, so that a table of many small groups is not handed from thread to
// thread a group at a time.
std::vector<RunPiece> PiecesOf(const HitTable& table) {
  std::vector<RunPiece> pieces;
  for (std::size_t g = 0; g < table.group_count(); ++g) {
    const std::size_t count = table.GroupAt(g).count;
    for (std::size_t first = 0; first < count;) {
      if (pieces.empty() || pieces.back().count == limits::kRunPieceHits) {
        pieces.push_back({g, first, 0});
      }
      const std::size_t take = std::min(limits::kRunPieceHits - pieces.back().count, count - first);
      pieces.back().count += take;
      first += take;
    }
  }
  return pieces;
}

// WriteRun on `threads` threads: each piece is made into blocks apart, and the blocks placed in
// the order of the pieces, then written to their lane beside the other threads' writes. A piece
// whose blocks find no memory is written in its turn as one thread writes it, straight to the
// file, so that running short of memory never fails a run that one thread would have written.
// A failure is the first in the order of the pieces; every piece placed is written, so that which
// fail does not depend on the threads' timing.
bool WritePiecesApart(const HitTable& table, std::uint64_t offset, SpillFile& spill, int threads,
                      Error& error) {
  const std::vector<RunPiece> pieces = PiecesOf(table);
  std::vector<SpillBlocks> blocks(static_cast<std::size_t>(threads));
  InOrder order;
  std::optional<Error> failure;  // the first met in the order of the pieces
  std::atomic<bool> failed{false};
  std::mutex write_failure_lock;
  std::size_t write_failure_piece = SIZE_MAX;  // the first piece whose placed blocks failed
  Error write_failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    SpillBlocks& own = blocks[static_cast<std::size_t>(omp_get_thread_num())];
    Error made;
    // Past a failure nothing more is written: the piece is not made.
    bool apart = false;
    if (!failed.load(std::memory_order_relaxed)) {
      try {
        apart = AppendPiece(table, offset, pieces[p], own, made);
        if (apart) own.Seal();
      } catch (const std::bad_alloc&) {
      }
    }
    order.Wait(p);
    bool placed = false;
    SpillFile::Placement placement;
    if (!failure) {
      Error wrote;
      const bool written = apart ? spill.Place(own, p % spill.lanes(), placement, wrote)
                                 : AppendPiece(table, offset, pieces[p], spill, wrote);
      if (!written) {
        failure = wrote;
        failed.store(true, std::memory_order_relaxed);
      }
      placed = written && apart;
    }
    order.Pass(p);
    if (!placed) {
      // Blocks not placed (a piece before failed, or this one found no room apart and went
      // straight to the file) are let go.
      own = SpillBlocks{};
      continue;
    }
    Error wrote;
    if (!spill.WritePlaced(own, placement, wrote)) {
      const std::lock_guard<std::mutex> hold(write_failure_lock);
      if (p < write_failure_piece) {
        write_failure_piece = p;
        write_failure = wrote;
      }
    }
  }
  // A placed piece's write that failed comes before an in-order failure, which ends the placing.
  if (write_failure_piece != SIZE_MAX) {
    error = write_failure;
    return false;
  }
  if (!failure) return true;
  error = *failure;
  return false;
}

}  // namespace

bool WriteRun(const HitTable& table, std::uint64_t offset, SpillFile& spill, SortedRun& run,
              Error& error, int threads) {
  if (!spill.Flush(error)) return false;
  run.begin = spill.size();
  // Pieces apart pay for their blocks only where there are several to spread, and only as many
  // threads as the memory left holds a piece's blocks for twice over: a thread whose blocks find
  // no room makes its piece again as one thread would.
  const std::size_t hits = std::max<std::size_t>(table.hits.size(), 1);
  const std::size_t piece_bytes =
      table.text.size() / hits * limits::kRunPieceHits * 2 + limits::kSpillBlock;
  threads = static_cast<int>(std::min({static_cast<std::size_t>(std::max(threads, 1)),
                                       table.hits.size() / limits::kRunPieceHits,
                                       MemoryBudgetLeft() / (2 * piece_bytes)}));
  if (threads > 1) {
    // Each thread's pieces may go to a file of their own.
    spill.AddLanes(static_cast<std::size_t>(threads));
    if (!WritePiecesApart(table, offset, spill, threads, error)) return false;
  } else {
    for (std::size_t g = 0; g < table.group_count(); ++g) {
      const Group group = table.GroupAt(g);
      if (group.count == 0) continue;
      if (!AppendPiece(table, offset, {g, 0, group.count}, spill, error)) return false;
    }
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
    const auto widths = Get<std::uint16_t>(p);
    hit_.start = GetNumber(p, widths & 15u);
    hit_.end = GetNumber(p, (widths >> 4) & 15u);
    hit_.order = GetNumber(p, (widths >> 8) & 15u);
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

RunMerger::RunMerger(const SpillFile& spill, const RunRange& range)
    : spill_(&spill), bounded_(range.bounded), end_(range.end) {
  for (const ReaderPlace& at : range.starts) {
    if (at.block < at.end) readers_.push_back(std::make_unique<RunReader>(spill, at));
  }
}

RunMerger::RunMerger(const SpillFile& spill, const std::vector<ReaderCut>& cut,
                     const RunRange& range)
    : spill_(&spill), bounded_(range.bounded), end_(range.end) {
  for (const ReaderCut& at : cut) {
    readers_.push_back(std::make_unique<RunReader>(spill, at.place, at.sequence, at.orientation));
  }
}

void RunMerger::UseBlocks(std::vector<PageBlock>& spare) {
  for (const auto& reader : readers_) {
    if (spare.empty()) return;
    reader->UseBlock(std::move(spare.back()));
    spare.pop_back();
  }
}

void RunMerger::GiveBlocks(std::vector<PageBlock>& spare) && {
  for (const auto& reader : readers_) spare.push_back(std::move(*reader).TakeBlock());
}

void RunMerger::CutAtLast(std::vector<ReaderCut>& cut) const {
  cut.clear();
  const auto add = [&](const RunReader* reader) {
    cut.push_back({reader->place(), std::string(reader->hit().sequence),
                   std::string(reader->hit().orientation)});
  };
  if (last_ != nullptr) add(last_);
  for (const Turn& turn : active_) add(turn.reader);
  for (const RunReader* reader : waiting_) add(reader);
}

void RunMerger::PlaceInGroup(GroupPlace& place) const {
  place.spill = spill_;
  place.readers.clear();
  if (last_ != nullptr) place.readers.push_back(last_->place());
  for (const Turn& turn : active_) place.readers.push_back(turn.reader->place());
}

void RunMerger::ReplaceEarliest(Turn turn) {
  const std::size_t count = active_.size();
  std::size_t at = 0;
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= count) break;
    if (child + 1 < count && Later(active_[child], active_[child + 1])) ++child;
    if (!Later(turn, active_[child])) break;
    active_[at] = active_[child];
    at = child;
  }
  active_[at] = turn;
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
  // The groups after the range's end are the next range's.
  if (bounded_ && least->hit().sequence >= end_) return;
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
        // Its next hit is given now when it comes before every other reader's, else it takes the
        // place of the earliest: one pass down the heap, not one up and one down.
        const Turn turn{last_->hit().start, last_->hit().order, last_};
        if (!active_.empty() && Later(turn, active_.front())) {
          last_ = active_.front().reader;
          ReplaceEarliest(turn);
        }
        hit_ = &last_->hit();
        return true;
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

bool GroupRecordsOf(const SpillFile& spill, std::uint64_t at, PageBlock& block,
                    std::vector<GroupRecord>& groups, Error& error) {
  groups.clear();
  std::string_view payload;
  std::uint64_t next = 0;
  if (!spill.ReadBlock(at, block, payload, next, error)) return false;
  const char* const first = payload.data();
  const char* const end = first + payload.size();
  const auto left = [&](const char* p) { return static_cast<std::uint64_t>(end - p); };
  for (const char* p = first; p < end;) {
    const char* const record = p;
    const char tag = *p++;
    const bool short_lengths = tag == kHit || tag == kHitAsWritten;
    const bool long_lengths = tag == kLongHit || tag == kLongHitAsWritten;
    if (tag == kGroup) {
      if (left(p) < 8) return spill.Changed(error);
      const auto s = Get<std::uint32_t>(p);
      const auto o = Get<std::uint32_t>(p);
      if (left(p) < std::uint64_t{s} + o) return spill.Changed(error);
      groups.push_back({static_cast<std::size_t>(record - first), std::string(p, s)});
      p += std::uint64_t{s} + o;
    } else if (short_lengths || long_lengths) {
      const std::size_t width = short_lengths ? 1 : 4;
      if (left(p) < 2) return spill.Changed(error);
      const auto widths = Get<std::uint16_t>(p);
      const unsigned numbers[] = {widths & 15u, (widths >> 4) & 15u, (widths >> 8) & 15u};
      if (numbers[0] > 8 || numbers[1] > 8 || numbers[2] > 8) return spill.Changed(error);
      const std::size_t number_bytes = numbers[0] + numbers[1] + numbers[2];
      if (left(p) < number_bytes + 5 * width) return spill.Changed(error);
      p += number_bytes;
      std::uint64_t texts = 0;
      for (int i = 0; i < 5; ++i) {
        texts += short_lengths ? static_cast<unsigned char>(*p++) : Get<std::uint32_t>(p);
      }
      if (left(p) < texts) return spill.Changed(error);
      p += texts;
    } else {
      return spill.Changed(error);
    }
  }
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
    if (!merged->Create(dir, error, spill->input())) return false;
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
