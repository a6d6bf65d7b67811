/*
 * Writes data to unlinked temporary files in blocks and reads it back, refusing what does not
 * match its header. A block is 16 bytes of header (length in 4, CRC-32 in 4, place in 8), then its
 * payload. Bytes go in through Room and Advance, either on the file, with Flush last, or on a
 * SpillBlocks that Place and WritePlaced put after what is there. Places run on across lanes:
 * TakeRoom fills parts_, which Locate searches for a place's lane and offset, and size_ is where
 * the next block begins.
 */
#include "scale/spill.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/thresholds.h"

namespace hitsweep {

namespace {

// Numbers are kept in the machine's own byte order. They go through memcpy because a header in
// SpillBlocks may begin at any offset, not just a multiple of 8.
void Put32(char* p, std::uint32_t value) { std::memcpy(p, &value, 4); }
void Put64(char* p, std::uint64_t value) { std::memcpy(p, &value, 8); }
std::uint32_t Get32(const char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}
std::uint64_t Get64(const char* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

// The check of a block: its bytes, then its place. The bytes come first so that a block made
// apart from the file has the costly part of its check made where it was made; the place, known
// only when it is written, adds eight bytes.
std::uint32_t PayloadCrc(const char* payload, std::size_t length) {
  return libdeflate_crc32(0, payload, length);
}
std::uint32_t PlacedCrc(std::uint32_t payload_crc, std::uint64_t at) {
  // Goes on from the payload's CRC, so the result is that of the payload followed by the 8 bytes
  // of `at`: BlockCrc in one step and Seal then Place in two come to the same number.
  return libdeflate_crc32(payload_crc, &at, sizeof at);
}
std::uint32_t BlockCrc(std::uint64_t at, const char* payload, std::size_t length) {
  return PlacedCrc(PayloadCrc(payload, length), at);
}

}  // namespace

std::string SpillDirectory(const std::string& temp_dir) {
  if (!temp_dir.empty()) return temp_dir;
  const char* const tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

SpillFile::~SpillFile() {
  for (const Lane& lane : lanes_) ::close(lane.fd);
}

bool SpillFile::Failed(const char* doing, int error_number, Error& error) const {
  error = {ErrorKind::kSpill, dir_, 0, std::string(doing) + ": " + std::strerror(error_number)};
  return false;
}

bool SpillFile::Changed(Error& error) const {
  error = {ErrorKind::kSpill, dir_, 0, "a spill file changed under the run"};
  return false;
}

bool SpillFile::Create(const std::string& dir, Error& error, const std::string& input) {
  dir_ = dir;
  input_ = input;
  return OpenLane(error);
}

void SpillFile::AddLanes(std::size_t lanes) {
  Error ignored;
  while (lanes_.size() < std::min(lanes, limits::kMostSpillLanes) && OpenLane(ignored)) {
  }
}

bool SpillFile::OpenLane(Error& error) {
  int fd = AboveStandardStreams(::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // errno is read after AboveStandardStreams, which must leave it as the failed open set it. Other
  // errors, such as ENOENT, go straight to the message below.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without O_TMPFILE: a named file, removed at once.
    std::string path = dir_ + "/hitsweep-spill-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    fd = AboveStandardStreams(fd);
  }
  if (fd < 0) return Failed("cannot create a spill file", errno, error);
  lanes_.push_back({fd, 0});
  return true;
}

bool SpillFile::TakeRoom(std::size_t lane, std::uint64_t bytes, std::uint64_t& at, Error& error) {
  // size_ must still be where the new bytes begin. Say the file has 200 bytes, the last 100 at
  // offset 0 of lane 1 (begin 100, at 0): 50 more on lane 1 go to 0 + (200 - 100) = 100, the
  // lane's size, so the part goes on; on lane 0, which holds 100, they begin the part {200, 100,
  // 0}.
  at = lanes_[lane].size;
  // A part goes on while the file's end goes on where it ends on its lane.
  const bool goes_on =
      parts_.size() > 0 && parts_[parts_.size() - 1].lane == lane &&
      parts_[parts_.size() - 1].at + (size_ - parts_[parts_.size() - 1].begin) == at;
  if (!goes_on) {
    if (parts_.size() == parts_.capacity() &&
        !parts_.reserve(std::max<std::size_t>(2 * parts_.capacity(), 16))) {
      error = OutOfMemory();
      return false;
    }
    parts_.push_back({size_, at, lane});
  }
  lanes_[lane].size += bytes;
  return true;
}

bool SpillFile::WriteAt(std::size_t lane, const char* data, std::size_t bytes, std::uint64_t at,
                        Error& error) const {
  for (std::size_t written = 0; written < bytes;) {
    const ssize_t n = ::pwrite(lanes_[lane].fd, data + written, bytes - written,
                               static_cast<off_t>(at + written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed("cannot write a spill file", errno, error);
    if (n == 0) return Failed("cannot write a spill file", ENOSPC, error);
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void SpillFile::Locate(std::uint64_t at, std::size_t& lane, std::uint64_t& lane_at,
                       std::uint64_t& part_end) const {
  // Takes the first part that begins past `at` and steps one back, which the first part, beginning
  // at 0, makes possible. With parts beginning at 0 and 100, place 130 is 30 bytes into the
  // second.
  const Part* const part =
      std::upper_bound(parts_.begin(), parts_.end(), at,
                       [](std::uint64_t place, const Part& each) { return place < each.begin; }) -
      1;
  lane = part->lane;
  lane_at = part->at + (at - part->begin);
  part_end = part + 1 < parts_.end() ? part[1].begin : size_;
}

char* SpillFile::Room(std::size_t n, Error& error) {
  // The limit counts the header. An empty block takes any `n`, so a record longer than the limit
  // stays whole; a block with bytes in it already has the capacity it needs here, so Reserve below
  // runs only on an empty one.
  if (used_ > kHeader && used_ + n > limits::kSpillBlock && !Flush(error)) return nullptr;
  last_room_ = used_;
  if (block_.capacity() < used_ + n &&
      !block_.Reserve(std::max(used_ + n, limits::kSpillBlock + kHeader))) {
    error = OutOfMemory();
    return nullptr;
  }
  return block_.data() + used_;
}

bool SpillFile::Flush(Error& error) {
  if (used_ == kHeader) return true;
  const std::size_t length = used_ - kHeader;
  longest_block_ = std::max(longest_block_, length);
  char* const header = block_.data();
  Put32(header, static_cast<std::uint32_t>(length));
  Put32(header + 4, BlockCrc(size_, header + kHeader, length));
  Put64(header + 8, size_);
  std::uint64_t at = 0;
  if (!TakeRoom(0, used_, at, error) || !WriteAt(0, header, used_, at, error)) return false;
  // Moved on only after the write, since the CRC, the header and TakeRoom all need the place where
  // this block begins.
  size_ += used_;
  used_ = kHeader;
  return true;
}

bool SpillFile::Append(SpillBlocks& blocks, Error& error) {
  Placement placed;
  return Place(blocks, 0, placed, error) && WritePlaced(blocks, placed, error);
}

bool SpillFile::Place(SpillBlocks& blocks, std::size_t lane, Placement& placed, Error& error) {
  if (!Flush(error)) return false;
  blocks.Seal();
  std::vector<std::size_t>& starts = blocks.starts_;
  // The last block may hold nothing yet: it is not written.
  std::size_t end = blocks.used_;
  if (end - starts.back() == kHeader) {
    end = starts.back();
    starts.pop_back();
  }
  char* const data = blocks.block_.data();
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const std::size_t block_end = b + 1 < starts.size() ? starts[b + 1] : end;
    const std::size_t length = block_end - starts[b] - kHeader;
    longest_block_ = std::max(longest_block_, length);
    char* const header = data + starts[b];
    // size_ stays put through the loop. With size_ 1000, starts 0 and 316 and `end` 516, the
    // blocks get places 1000 and 1316 and lengths 300 and 184, and size_ ends at 1516.
    const std::uint64_t at = size_ + starts[b];
    // Sealed, the header holds the length and the check of the bytes alone.
    Put32(header + 4, PlacedCrc(Get32(header + 4), at));
    Put64(header + 8, at);
  }
  placed.lane = lane;
  placed.bytes = end;
  if (end > 0 && !TakeRoom(lane, end, placed.at, error)) return false;
  size_ += end;
  return true;
}

bool SpillFile::WritePlaced(SpillBlocks& blocks, const Placement& placed, Error& error) const {
  // One write serves for all the blocks, back to back in memory as in the file. pwrite is given
  // its own offset, so no file position is shared between threads. `blocks` is emptied even when
  // the write fails.
  const bool written = placed.bytes == 0 ||
                       WriteAt(placed.lane, blocks.block_.data(), placed.bytes, placed.at, error);
  blocks.starts_.assign(1, 0);
  blocks.used_ = kHeader;
  blocks.sealed_ = 0;
  return written;
}

void SpillBlocks::SealBlock(std::size_t b) {
  const std::size_t end = b + 1 < starts_.size() ? starts_[b + 1] : used_;
  char* const header = block_.data() + starts_[b];
  const std::size_t length = end - starts_[b] - SpillFile::kHeader;
  Put32(header, static_cast<std::uint32_t>(length));
  Put32(header + 4, PayloadCrc(header + SpillFile::kHeader, length));
}

void SpillBlocks::Seal() {
  for (; sealed_ < starts_.size(); ++sealed_) SealBlock(sealed_);
}

char* SpillBlocks::Room(std::size_t n, Error& error) {
  const bool last_sealed = sealed_ == starts_.size();
  // A sealed block with bytes in it is not added to, as its header already holds its length and
  // CRC. A full one is sealed here, before the next begins, so an unsealed block can only be the
  // last and sealed_ is its index.
  if (used_ - starts_.back() > SpillFile::kHeader &&
      (last_sealed || used_ - starts_.back() + n > limits::kSpillBlock)) {
    if (!last_sealed) SealBlock(sealed_++);
    starts_.push_back(used_);
    used_ += SpillFile::kHeader;
  }
  const std::size_t wanted = used_ + n;
  // starts_ and used_ are offsets, so they still hold if Reserve moves the memory. Growing by at
  // least half keeps reallocations few.
  if (block_.capacity() < wanted &&
      !block_.Reserve(std::max(wanted, block_.capacity() + block_.capacity() / 2))) {
    error = Error::OutOfMemory("");
    return nullptr;
  }
  return block_.data() + used_;
}

int SpillFile::ReadAt(char* to, std::size_t bytes, std::uint64_t at) const {
  if (bytes == 0) return 0;
  std::size_t lane = 0;
  std::uint64_t lane_at = 0;
  std::uint64_t part_end = 0;
  // Turned away before Locate, which needs a place below size_ and at least one part.
  if (at >= size_) return -1;
  Locate(at, lane, lane_at, part_end);
  // A block lies whole in one part: one that seems to reach past it is not as written.
  if (bytes > part_end - at) return -1;
  for (std::size_t got = 0; got < bytes;) {
    const ssize_t n =
        ::pread(lanes_[lane].fd, to + got, bytes - got, static_cast<off_t>(lane_at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? -1 : errno;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

bool SpillFile::BlockAfter(std::uint64_t at, std::uint64_t& next, Error& error) const {
  char header[kHeader];
  const int failure = ReadAt(header, kHeader, at);
  if (failure > 0) return Failed("cannot read a spill file", failure, error);
  // Only the place and, below, the bounds of the length are checked: the payload is not read, so
  // its CRC is not compared.
  if (failure < 0 || Get64(header + 8) != at) return Changed(error);
  next = at + kHeader + Get32(header);
  if (next > size_) return Changed(error);
  return true;
}

bool SpillFile::ReadBlock(std::uint64_t at, PageBlock& block, std::string_view& payload,
                          std::uint64_t& next, Error& error) const {
  const auto changed = [&] { return Changed(error); };
  char header[kHeader];
  int failure = ReadAt(header, kHeader, at);
  if (failure > 0) return Failed("cannot read a spill file", failure, error);
  if (failure < 0 || Get64(header + 8) != at) return changed();
  const std::size_t length = Get32(header);
  // Comes before Reserve, so that a damaged length cannot ask for more memory than the file has
  // bytes.
  if (at + kHeader + length > size_) return changed();
  if (block.capacity() < length + kReadSlack && !block.Reserve(length + kReadSlack)) {
    error = OutOfMemory();
    return false;
  }
  failure = ReadAt(block.data(), length, at + kHeader);
  if (failure > 0) return Failed("cannot read a spill file", failure, error);
  if (failure < 0 || BlockCrc(at, block.data(), length) != Get32(header + 4)) return changed();
  // The view points into `block` and lasts only until that is read into again.
  payload = {block.data(), length};
  next = at + kHeader + length;
  return true;
}

}  // namespace hitsweep
