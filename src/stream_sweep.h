// The sweep of a stream: hits that come one at a time in the order of the sweep (from merged
// runs), swept into clusters and written as the sweep of a table writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "error.h"
#include "output.h"
#include "output_format.h"
#include "runs.h"
#include "spill.h"

namespace hitsweep {

// Sweeps hits given in the order of the sweep (by sequence, orientation, start, and where their
// record began) into clusters, and writes them to `out` in `format` exactly as ClusterGroups
// writes the same hits from a table: the same numbers, the same progress lines, the same blocks
// (a cluster with the piece of kPieceHits hits that holds its last member). A cluster's members
// wait in memory while it is open, up to `member_room` bytes of their lines, and beyond that in a
// spill file in `spill_dir`; then the piece's block before the cluster is written first.
class StreamSweeper {
 public:
  StreamSweeper(double distance, OutputFormat format, Output& out, std::string spill_dir,
                std::size_t member_room);
  StreamSweeper(const StreamSweeper&) = delete;
  StreamSweeper& operator=(const StreamSweeper&) = delete;
  ~StreamSweeper();

  // Takes the next hit. Returns false with `error` set when a spill file fails.
  bool Take(const StreamHit& hit, Error& error);
  // Closes the last cluster and writes what is left.
  bool Finish(Error& error);

  // The clusters and the hits taken so far.
  std::uint64_t clusters() const { return number_; }
  std::uint64_t hits() const { return hits_; }

 private:
  struct Open;
  bool Close(Error& error);
  bool Spill(Error& error);

  double distance_;
  OutputFormat format_;
  Output& out_;
  std::string spill_dir_;
  std::size_t member_room_;
  OutputBlock block_;
  std::uint64_t piece_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t number_ = 0;
  std::string sequence_;
  std::string orientation_;
  bool any_group_ = false;
  std::unique_ptr<Open> open_;
};

}  // namespace hitsweep
