#include "scale/stream_sweep.h"

#include <utility>

#include "cluster/join.h"
#include "cluster/pieces.h"
#include "output/report.h"

namespace hitsweep {

// The cluster open: its number and reach, its first hit (counted through the stream), whether it
// begins a sequence, and its members' lines held in memory; once they outgrow the room, the members
// after the `held` ones are not formatted but read again from `rest` when the cluster closes.
struct StreamSweeper::Open {
  std::uint64_t number = 0;
  ClusterReach reach;
  std::uint64_t first = 0;
  std::uint64_t members = 0;
  std::uint64_t held = 0;
  bool sequence_begins = false;
  bool parted = false;
  OutputBlock lines;
  GroupPlace rest;
};

StreamSweeper::StreamSweeper(const Joining& joining, OutputFormat format, BlockSink& out,
                             std::size_t member_room, const TallyPlan& plan, bool any_orientation,
                             StreamStart start)
    : joining_(joining),
      out_(out),
      member_room_(member_room),
      any_orientation_(any_orientation),
      piece_(start.hits == 0 ? 0 : PieceOf(start.hits - 1)),
      hits_(start.hits),
      number_(start.clusters),
      sequence_before_(std::move(start.sequence)),
      orientation_before_(std::move(start.orientation)),
      open_(std::make_unique<Open>()),
      writer_(format, plan) {}

StreamSweeper::~StreamSweeper() = default;

bool StreamSweeper::Take(const RunMerger& merger, Error& error) {
  const StreamHit& hit = merger.hit();
  const bool same_group =
      any_group_ && hit.sequence == sequence_ && hit.orientation == orientation_;
  Open& open = *open_;
  if (!open.reach.Takes(same_group, hit.start, hit.end, joining_)) {
    if (any_group_ && !Close(error)) return false;
    open.number = ++number_;
    open.reach = {hit.start, hit.end};
    open.first = hits_;
    open.members = 0;
    open.held = 0;
    open.parted = false;
    writer_.Open();
    open.sequence_begins =
        any_group_ ? hit.sequence != sequence_ : hits_ == 0 || hit.sequence != sequence_before_;
    const bool group_begins = any_group_ || hits_ == 0 || hit.sequence != sequence_before_ ||
                              hit.orientation != orientation_before_;
    if (!same_group && group_begins) ++writer_.counts().groups;
    if (!same_group) {
      sequence_.assign(hit.sequence);
      orientation_.assign(hit.orientation);
      any_group_ = true;
    }
  }
  if (!open.parted && open.lines.text().size() > member_room_) {
    // No more lines are held: this member and those after it are read again at the close.
    merger.PlaceInGroup(open.rest);
    open.parted = true;
  }
  if (!open.parted) {
    const Group group = CurrentGroup();
    writer_.Member(open.lines, group, hit.record, open.number);
    ++open.held;
  }
  // The runs hold values as the reader checked them.
  if (!writer_.Take(CurrentGroup(), hit.record, hit.order)) {
    // What was formatted before the cluster goes out; the cluster and the rest do not.
    out_.Write(block_);
    block_.Clear();
    return false;
  }
  ++open.members;
  ++hits_;
  return true;
}

bool StreamSweeper::WriteMembersAgain(Error& error) {
  Open& open = *open_;
  RunMerger rest(open.rest);
  const Group group = CurrentGroup();
  OutputBlock& part = open.lines;
  for (std::uint64_t i = open.held; i < open.members && out_.error() == 0; ++i) {
    if (!rest.Next(error)) return error ? false : open.rest.spill->Changed(error);
    writer_.Member(part, group, rest.hit().record, open.number);
    if (part.text().size() > member_room_) {
      out_.Write(part);
      part.Clear();
    }
  }
  out_.Write(part);
  part.Clear();
  return true;
}

bool StreamSweeper::Close(Error& error) {
  Open& open = *open_;
  // A cluster goes with the piece of the sweep that holds its last member, as from a table.
  const std::uint64_t piece = PieceOf(open.first + open.members - 1);
  if (piece != piece_) {
    out_.Write(block_);
    block_.Clear();
    piece_ = piece;
  }
  const Group group = CurrentGroup();
  if (open.sequence_begins) block_.SequenceBegins(group.sequence);
  const ClusterBounds bounds{open.number, open.reach.start, open.reach.end};
  writer_.Start(block_, group, bounds, open.members);
  if (open.parted) {
    // The members too many to hold: the block so far goes out, then the lines held, then the
    // other members as they are read again.
    out_.Write(block_);
    block_.Clear();
    out_.Write(open.lines);
    open.lines.Clear();
    if (!WriteMembersAgain(error)) return false;
  }
  block_.Append(open.lines.text());
  open.lines.Clear();
  writer_.End(block_, group, bounds, open.members);
  if (block_.text().size() > member_room_) {
    // A piece of long lines goes out in parts, so that it holds no more than the members may.
    out_.Write(block_);
    block_.Clear();
  }
  return true;
}

void StreamSweeper::Restart(StreamStart start) {
  piece_ = start.hits == 0 ? 0 : PieceOf(start.hits - 1);
  hits_ = start.hits;
  number_ = start.clusters;
  sequence_before_ = std::move(start.sequence);
  orientation_before_ = std::move(start.orientation);
  any_group_ = false;
  block_.Clear();
  open_->lines.Clear();
  writer_.Open();
}

bool StreamSweeper::Finish(Error& error) {
  if (any_group_ && !Close(error)) return false;
  out_.Write(block_);
  block_.Clear();
  return true;
}

}  // namespace hitsweep
