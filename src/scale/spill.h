// Spill files: what a run under a memory limit keeps on disk, in temporary files that are never
// seen in their directory, written and read back in blocks that carry their own checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/memory.h"
#include "base/parallel.h"

namespace hitsweep {

// The directory spill files go to: `temp_dir` when given, else $TMPDIR when set, else /tmp.
std::string SpillDirectory(const std::string& temp_dir);

// A temporary file written once from start to end in blocks, then read back, block by block, by
// any number of readers, each at its own place. It is created unlinked (O_TMPFILE, or removed the
// moment it is made where the file system has no O_TMPFILE), so that it is gone on every way out
// of the run, killed included. Each block holds its length, its place in the file and a CRC-32 of
// both and of its bytes: a block that comes back other than it was written is refused, never
// used. Its bytes may lie in several files, its lanes, so that blocks made on several threads are
// written side by side (a file system writes one file for one writer at a time); a place is one
// in the whole, wherever its bytes lie.
class SpillBlocks;

class SpillFile {
 public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  // Creates the file in `dir`, for the runs of the input named `input` (as its name is shown),
  // which a failure of memory while the file is written or read names: "INPUT: out of memory",
  // the directory standing for it when none is given. On failure returns false with `error` set
  // to "DIR: cannot create a spill file: REASON" (a failed write or read is told the same way).
  bool Create(const std::string& dir, Error& error, const std::string& input = {});
  // Opens more files beside the first, to `lanes` in all (at most limits::kMostSpillLanes), or as
  // many as can be opened (with few descriptors left, say): lanes only spread the writes, and the
  // file holds the same on any number of them.
  // REQUIRES: Create succeeded, and nothing is being written.
  void AddLanes(std::size_t lanes);
  std::size_t lanes() const { return lanes_.size(); }

  // Where the next block will begin.
  std::uint64_t size() const { return size_; }

  // Room for `n` more bytes in the block being written; write there and hand the new end to
  // Advance (which may end before all of the room). Returns null, with `error` set, when the block
  // cannot be written or memory runs out. A block is written once it holds limits::kSpillBlock
  // bytes or more when Room is asked for more, so that what one Room was asked for is never cut
  // between blocks.
  char* Room(std::size_t n, Error& error);
  void Advance(char* new_end) { used_ = static_cast<std::size_t>(new_end - block_.data()); }
  // Where the room that Room gave last lies, as a reader of the file finds it: the block that
  // holds it (where that block begins, once written) and the place in the block's payload.
  std::uint64_t last_room_block() const { return size_; }
  std::size_t last_room_record() const { return last_room_ - kHeader; }
  // Writes the block being written, if it holds anything.
  bool Flush(Error& error);
  // Writes the block being written, then the blocks of `blocks` after it, in their order, and
  // empties `blocks` for more.
  bool Append(SpillBlocks& blocks, Error& error);

  // Where placed blocks are to be written: their lane, and where on it.
  struct Placement {
    std::size_t lane = 0;
    std::uint64_t at = 0;
    std::size_t bytes = 0;
  };
  // Append in two steps, for blocks made on several threads: Place, in the order of the file,
  // writes the block being written, gives `blocks` their places after it and the room they take
  // on lane `lane`; WritePlaced then writes them there and empties them, on any thread, beside
  // other placements' writes. Every placement is written before the file is read or written
  // again.
  bool Place(SpillBlocks& blocks, std::size_t lane, Placement& placed, Error& error);
  bool WritePlaced(SpillBlocks& blocks, const Placement& placed, Error& error) const;

  // Reads the block that begins at `at`, to `block` (grown to fit, with kReadSlack readable bytes
  // after the payload); sets `next` to where the following one begins. Returns false with `error`
  // set when it cannot be read or is not what was written.
  bool ReadBlock(std::uint64_t at, PageBlock& block, std::string_view& payload, std::uint64_t& next,
                 Error& error) const;

  // Sets `next` to where the block after the one that begins at `at` begins, from the block's
  // header alone. Returns false with `error` set as ReadBlock does.
  bool BlockAfter(std::uint64_t at, std::uint64_t& next, Error& error) const;
  // The longest payload of a block written so far: what a reader's block grows to at most.
  std::size_t longest_block() const { return longest_block_; }

  // Sets `error` to "DIR: a spill file changed under the run" and returns false: for a reader that
  // finds in a block what was not written there.
  bool Changed(Error& error) const;

  // The input whose runs the file holds, as Create was given it.
  const std::string& input() const { return input_; }
  // Memory that ran out while the file's runs were written or read, for the file and its readers
  // alike: named by the input, as Create says.
  Error OutOfMemory() const { return Error::OutOfMemory(input_.empty() ? dir_ : input_); }

  // The descriptor of a lane's file, for tests that damage the file.
  int descriptor(std::size_t lane = 0) const { return lanes_[lane].fd; }

  static constexpr std::size_t kHeader = 16;
  static constexpr std::size_t kReadSlack = 16;

 private:
  // Sets `error` to "DIR: DOING: REASON" and returns false.
  bool Failed(const char* doing, int error_number, Error& error) const;
  // Opens one more lane.
  bool OpenLane(Error& error);
  // Takes `bytes` at the end of lane `lane` for the part of the file at its end; returns where.
  bool TakeRoom(std::size_t lane, std::uint64_t bytes, std::uint64_t& at, Error& error);
  // Writes `bytes` at `at` of lane `lane`.
  bool WriteAt(std::size_t lane, const char* data, std::size_t bytes, std::uint64_t at,
               Error& error) const;
  // Finds the lane and the place on it of the file's byte `at` (below size()), and where the part
  // of the file that holds it ends.
  void Locate(std::uint64_t at, std::size_t& lane, std::uint64_t& lane_at,
              std::uint64_t& part_end) const;
  // Reads `bytes` of the file from `at` to `to`: 0, -1 when the file ends first (a block that is
  // not as written), or the errno of a failed read.
  int ReadAt(char* to, std::size_t bytes, std::uint64_t at) const;

  struct Lane {
    int fd = -1;
    std::uint64_t size = 0;
  };
  // A part of the file, from `begin` up to the next part's begin (or the file's end), that lies
  // on lane `lane` from `at`.
  struct Part {
    std::uint64_t begin;
    std::uint64_t at;
    std::size_t lane;
  };

  std::vector<Lane> lanes_;
  BigArray<Part> parts_;
  std::string dir_;
  std::string input_;
  PageBlock block_;
  std::size_t used_ = kHeader;
  std::size_t last_room_ = kHeader;
  std::uint64_t size_ = 0;
  std::size_t longest_block_ = 0;
};

// Blocks of a spill file made apart from it (on another thread, say) and written to it later
// with SpillFile::Append, or Place and WritePlaced: Room and Advance as SpillFile's, with the same
// bound on a block, the blocks held back to back in one block of memory that is kept for the next
// ones. Each thread writing a run's pieces holds one, its end moved with every record: aligned so
// that no two share a cache line.
class alignas(kCacheLineBytes) SpillBlocks {
 public:
  // As SpillFile::Room; null, with `error` set, when memory runs out.
  char* Room(std::size_t n, Error& error);
  void Advance(char* new_end) { used_ = static_cast<std::size_t>(new_end - block_.data()); }
  bool empty() const { return used_ == SpillFile::kHeader; }
  // Makes the checks of the blocks' bytes, on the calling thread, so that Place has only their
  // places to add. A Room after it begins a new block. Place seals what is not sealed.
  void Seal();

 private:
  friend class SpillFile;

  // Puts block `b`'s length and the CRC-32 of its bytes in its header.
  void SealBlock(std::size_t b);

  PageBlock block_;
  std::vector<std::size_t> starts_{0};  // where each block's header begins
  std::size_t used_ = SpillFile::kHeader;
  std::size_t sealed_ = 0;  // blocks whose headers hold their length and check
};

}  // namespace hitsweep
