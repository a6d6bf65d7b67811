// The sweep of a stream: hits that come one at a time in the order of the sweep (from merged
// runs), swept into clusters and written as the sweep of a table writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/joining.h"
#include "base/output_format.h"
#include "base/parallel.h"
#include "output/cluster_tally.h"
#include "output/cluster_writer.h"
#include "output/output.h"
#include "scale/runs.h"

namespace hitsweep {

// Sweeps hits given in the order of the sweep (by sequence, orientation, start, and where their
// record began) into clusters, and writes them to `out` in `format` exactly as ClusterGroups
// writes the same hits from a table: the same numbers, the same progress lines, the same blocks
// (a cluster with the piece of kPieceHits hits that holds its last member). A cluster's member
// lines wait in memory while it is open, up to `member_room` bytes; past that the sweeper only
// marks where in the merged stream its next member stands, and when the cluster closes (the
// piece's block before it written first) reads those members again from the runs, writing them
// in parts of about `member_room` bytes. So nothing is written to a spill file once the report
// has begun; the runs are only read.
// Where a sweep of a part of the stream begins: the clusters and the hits of the stream before,
// and the sequence of the last of those hits.
struct StreamStart {
  std::uint64_t clusters = 0;
  std::uint64_t hits = 0;
  std::string sequence;
  std::string orientation;
};

// Sweepers of several threads, each counting with every hit, sit side by side: each has cache
// lines of its own.
class alignas(kCacheLineBytes) StreamSweeper {
 public:
  // The clusters and bed tables end with the summary columns of `plan`, and kBest writes each
  // cluster's best member, as ClusterGroups writes them. With `any_orientation`, the stream's
  // groups are a sequence's hits of every orientation, each record carrying its own. A sweeper of
  // a part of the stream that begins with a cluster, after `start`, writes what the sweeper of the
  // whole stream writes of that part, its first cluster numbered after those before.
  StreamSweeper(const Joining& joining, OutputFormat format, BlockSink& out,
                std::size_t member_room, const TallyPlan& plan = {}, bool any_orientation = false,
                StreamStart start = {});
  StreamSweeper(const StreamSweeper&) = delete;
  StreamSweeper& operator=(const StreamSweeper&) = delete;
  ~StreamSweeper();

  // Takes the hit that `merger` gave last (its spill file must stay open until the sweep is
  // finished). Returns false with `error` set when the runs cannot be read again.
  bool Take(const RunMerger& merger, Error& error);
  // The fault of a member that Take or Finish met (its line the record's offset in the input):
  // the clusters before its cluster are written, the rest not.
  const std::optional<TallyFault>& fault() const { return writer_.tally().fault(); }
  // Closes the last cluster and writes what is left.
  bool Finish(Error& error);
  // Begins again, after Finish, with another part of the stream that begins with a cluster after
  // `start`, its blocks' room kept. REQUIRES: no fault was met.
  void Restart(StreamStart start);

  // The clusters and the hits taken so far (counted from the start).
  std::uint64_t clusters() const { return number_; }
  std::uint64_t hits() const { return hits_; }
  // What the clusters closed so far add up to, since the sweeper was made (over every part it
  // swept): a group counted where its first hit is, which a part that begins inside it leaves to
  // the part before.
  const ClusterCounts& counts() const { return writer_.counts(); }

 private:
  struct Open;
  Group CurrentGroup() const { return {sequence_, orientation_, 0, 0, any_orientation_}; }
  bool Close(Error& error);
  bool WriteMembersAgain(Error& error);

  Joining joining_;
  BlockSink& out_;
  std::size_t member_room_;
  bool any_orientation_;
  OutputBlock block_;
  std::uint64_t piece_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t number_ = 0;
  std::string sequence_;
  std::string orientation_;
  std::string sequence_before_;  // that of the hit before the first, if any
  std::string orientation_before_;
  bool any_group_ = false;
  std::unique_ptr<Open> open_;
  ClusterWriter writer_;
};

}  // namespace hitsweep
