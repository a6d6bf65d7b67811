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
// used.
class SpillBlocks;

class SpillFile {
 public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  // Creates the file in `dir`. On failure returns false with `error` set to "DIR: cannot create a
  // spill file: REASON" (a failed write or read is told the same way).
  bool Create(const std::string& dir, Error& error);

  // Where the next block will begin.
  std::uint64_t size() const { return size_; }

  // Room for `n` more bytes in the block being written; write there and hand the new end to
  // Advance (which may end before all of the room). Returns null, with `error` set, when the block
  // cannot be written or memory runs out. A block is written once it holds limits::kSpillBlock
  // bytes or more when Room is asked for more, so that what one Room was asked for is never cut
  // between blocks.
  char* Room(std::size_t n, Error& error);
  void Advance(char* new_end) { used_ = static_cast<std::size_t>(new_end - block_.data()); }
  // Writes the block being written, if it holds anything.
  bool Flush(Error& error);
  // Writes the block being written, then the blocks of `blocks` after it, in their order, and
  // empties `blocks` for more.
  bool Append(SpillBlocks& blocks, Error& error);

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

  // The file's descriptor, for tests that damage the file.
  int descriptor() const { return fd_; }

  static constexpr std::size_t kHeader = 16;
  static constexpr std::size_t kReadSlack = 16;

 private:
  // Sets `error` to "DIR: DOING: REASON" and returns false.
  bool Failed(const char* doing, int error_number, Error& error) const;

  int fd_ = -1;
  std::string dir_;
  PageBlock block_;
  std::size_t used_ = kHeader;
  std::uint64_t size_ = 0;
  std::size_t longest_block_ = 0;
};

// Blocks of a spill file made apart from it (on another thread, say) and written to it later
// with SpillFile::Append: Room and Advance as SpillFile's, with the same bound on a block, the
// blocks held back to back in one block of memory that is kept for the next ones.
// Each thread writing a run's pieces holds one, its end moved with every record: aligned so that
// no two share a cache line.
class alignas(kCacheLineBytes) SpillBlocks {
 public:
  // As SpillFile::Room; null, with `error` set, when memory runs out.
  char* Room(std::size_t n, Error& error);
  void Advance(char* new_end) { used_ = static_cast<std::size_t>(new_end - block_.data()); }
  bool empty() const { return used_ == SpillFile::kHeader; }
  // Makes the checks of the blocks' bytes, on the calling thread, so that Append has only their
  // places to add. A Room after it begins a new block. Append seals what is not sealed.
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
