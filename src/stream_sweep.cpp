#include "stream_sweep.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "report.h"
#include "sweep.h"
#include "thresholds.h"

namespace hitsweep {

// The cluster open: its bounds, its first hit (counted through the stream), whether it begins a
// sequence, and its members' lines, in memory and, past the room for them, in a spill file.
struct StreamSweeper::Open {
  ClusterBounds bounds;
  std::uint64_t first = 0;
  std::uint64_t members = 0;
  bool sequence_begins = false;
  ValueRange values;
  OutputBlock lines;
  std::unique_ptr<SpillFile> spilled;
};

StreamSweeper::StreamSweeper(double distance, OutputFormat format, Output& out,
                             std::string spill_dir, std::size_t member_room)
    : distance_(distance),
      format_(format),
      out_(out),
      spill_dir_(std::move(spill_dir)),
      member_room_(member_room),
      open_(std::make_unique<Open>()) {}

StreamSweeper::~StreamSweeper() = default;

bool StreamSweeper::Take(const StreamHit& hit, Error& error) {
  const bool same_group =
      any_group_ && hit.sequence == sequence_ && hit.orientation == orientation_;
  if (same_group &&
      Overlap(open_->bounds.start, open_->bounds.end, hit.start, hit.end, distance_)) {
    if (hit.end > open_->bounds.end) open_->bounds.end = hit.end;
  } else {
    if (any_group_ && !Close(error)) return false;
    open_->bounds = {++number_, hit.start, hit.end};
    open_->first = hits_;
    open_->members = 0;
    open_->values.Clear();
    open_->sequence_begins = !any_group_ || hit.sequence != sequence_;
    if (!same_group) {
      sequence_.assign(hit.sequence);
      orientation_.assign(hit.orientation);
      any_group_ = true;
    }
  }
  const Group group{sequence_, orientation_, 0, 0};
  PrintMember(format_, open_->lines, group, hit.record, open_->bounds.number);
  // The runs hold values as the reader checked them.
  if (format_ == OutputFormat::kClusters) (void)open_->values.Take(hit.record.value);
  ++open_->members;
  ++hits_;
  if (open_->lines.text().size() > member_room_ && !Spill(error)) return false;
  return true;
}

bool StreamSweeper::Spill(Error& error) {
  if (!open_->spilled) {
    open_->spilled = std::make_unique<SpillFile>();
    if (!open_->spilled->Create(spill_dir_, error)) return false;
  }
  const std::string_view lines = open_->lines.text();
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t part = std::min(lines.size() - at, limits::kSpillBlock);
    char* p = open_->spilled->Room(part, error);
    if (p == nullptr) return false;
    std::memcpy(p, lines.data() + at, part);
    open_->spilled->Advance(p + part);
    at += part;
  }
  open_->lines.Clear();
  return true;
}

bool StreamSweeper::Close(Error& error) {
  Open& open = *open_;
  // A cluster goes with the piece of the sweep that holds its last member, as from a table.
  const std::uint64_t piece = (open.first + open.members - 1) / limits::kPieceHits;
  if (piece != piece_) {
    out_.Write(block_);
    block_.Clear();
    piece_ = piece;
  }
  const Group group{sequence_, orientation_, 0, 0};
  if (open.sequence_begins) block_.SequenceBegins(group.sequence);
  PrintClusterStart(format_, block_, group, open.bounds, open.members);
  if (open.spilled) {
    // The members too many to hold: the block so far goes out, then the members from the spill
    // file, a block of it at a time.
    if (!open.spilled->Flush(error)) return false;
    out_.Write(block_);
    block_.Clear();
    PageBlock read;
    OutputBlock part;
    for (std::uint64_t at = 0; at < open.spilled->size();) {
      std::string_view payload;
      if (!open.spilled->ReadBlock(at, read, payload, at, error)) return false;
      part.Clear();
      part.Append(payload);
      out_.Write(part);
    }
    open.spilled.reset();
  }
  block_.Append(open.lines.text());
  open.lines.Clear();
  PrintClusterEnd(format_, block_, group, open.bounds, open.members, open.values.texts());
  if (block_.text().size() > member_room_) {
    // A piece of long lines goes out in parts, so that it holds no more than the members may.
    out_.Write(block_);
    block_.Clear();
  }
  return true;
}

bool StreamSweeper::Finish(Error& error) {
  if (any_group_ && !Close(error)) return false;
  out_.Write(block_);
  block_.Clear();
  return true;
}

}  // namespace hitsweep
