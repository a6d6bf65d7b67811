// Large blocks of memory straight from the system, for the input text and the hit arrays, within
// the memory the machine can back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace hitsweep {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The budget of the run's blocks: all PageBlocks together hold at most this many bytes, so that a
// run that needs more than the machine has ends with "out of memory" instead of being killed by
// the system once it has taken everything. Blocks are counted by the room they reserve, touched or
// not. Unlimited until set.
void SetMemoryBudget(std::size_t bytes);
std::size_t MemoryBudget();
// The bytes that blocks may still reserve.
std::size_t MemoryBudgetLeft();

// Has malloc serve every block of limits::kOwnMapping bytes or more from a mapping of its own,
// returned to the system when it is freed, so that what the budget counts as given back is given
// back. Left to itself, glibc raises that threshold to the size of each such block freed and
// serves the next ones from the heaps of its arenas (one a thread), which keep what is freed in
// them: on many threads they held several times the budget. To be called once, before
// any block is reserved and before threads start; where malloc has no such setting, nothing.
void GiveFreedBlocksBack();

// What the machine can back for this process, from the texts of /proc/meminfo and of the memory
// limit of its cgroup: the memory available (MemAvailable, or MemFree, Buffers and Cached on
// kernels without it) and the free swap, or the cgroup's limit less the memory its processes hold
// (when that is less), less a sixteenth for what is not held in blocks. Null when `meminfo` says
// nothing of use.
std::optional<std::uint64_t> BackedMemory(std::string_view meminfo,
                                          std::optional<std::uint64_t> cgroup_room);

// The room under the memory limit of the cgroup that `proc_self_cgroup` (the text of
// /proc/self/cgroup) names, for cgroup v2 and v1 hierarchies mounted under `cgroup_root`
// (normally /sys/fs/cgroup): the least, over the cgroup and the ancestors that can be read, of the
// limit less the memory that is not page cache. Null when no limit is set or none can be read.
std::optional<std::uint64_t> CgroupRoom(std::string_view proc_self_cgroup,
                                        const std::string& cgroup_root);

// BackedMemory of this process, read from `proc_root`/meminfo and `proc_root`/self/cgroup, with
// the cgroup hierarchies under `cgroup_root` (as CgroupRoom reads them); a file that cannot be
// read counts as empty. The roots are those of this machine unless a test hands it a tree of its
// own. Null when nothing of use can be read.
std::optional<std::uint64_t> MachineBackedMemory(const std::string& proc_root = "/proc",
                                                 const std::string& cgroup_root = "/sys/fs/cgroup");

// One block from malloc, large ones asked to be backed by huge pages. Room that is reserved but
// never written costs little (the system backs pages as they are touched), yet counts against the
// budget in full.
class PageBlock {
 public:
  PageBlock() = default;
  PageBlock(PageBlock&& other) noexcept { *this = std::move(other); }
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  ~PageBlock() { Release(); }

  // Makes the block at least `bytes` long, keeping its contents (the block may move). A block's
  // first room reads as zero; room added to it later holds anything. Returns false, leaving the
  // block as it was, when the budget or the system refuses.
  bool Reserve(std::size_t bytes);
  // Grows the block to `wanted` bytes, or to as much as the budget leaves if that is less, but to
  // at least `least`. Returns false, leaving the block as it was, when not even `least` can be had.
  bool Grow(std::size_t wanted, std::size_t least);
  // Gives back the room past `bytes`, keeping the contents before it (the block may move).
  void Shrink(std::size_t bytes);
  void Release();

  char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// An array of trivially copyable elements in a PageBlock. Elements are not initialised; `size`
// only grows through `push_back` (within the reserved room) and `resize`.
template <typename T>
class BigArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BigArray() = default;
  // An empty array whose room is `block`: memory given back by another array is used again
  // instead of fresh pages, which the system must clear first.
  explicit BigArray(PageBlock block) : block_(std::move(block)) {}
  // Gives the array's memory away, leaving the array empty.
  PageBlock TakeBlock() && {
    size_ = 0;
    return std::move(block_);
  }

  bool reserve(std::size_t count) { return block_.Reserve(count * sizeof(T)); }
  // The room must have been reserved.
  void push_back(const T& value) { data()[size_++] = value; }
  bool resize(std::size_t count) {
    if (!reserve(count)) return false;
    size_ = count;
    return true;
  }

  T* data() const { return reinterpret_cast<T*>(block_.data()); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return block_.capacity() / sizeof(T); }
  T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() const { return data(); }
  T* end() const { return data() + size_; }
  operator std::span<T>() const { return {data(), size_}; }

  // Hands the block over to an array of another element type of the same size, with as many
  // elements, whose bytes are those of this array's; this array is left empty. Lets a pass turn
  // each element into its successor in place instead of holding both arrays at once.
  template <typename U>
  BigArray<U> Recast() && {
    static_assert(sizeof(U) == sizeof(T));
    BigArray<U> recast;
    recast.block_ = std::move(block_);
    recast.size_ = std::exchange(size_, 0);
    return recast;
  }

 private:
  template <typename>
  friend class BigArray;

  PageBlock block_;
  std::size_t size_ = 0;
};

}  // namespace hitsweep
