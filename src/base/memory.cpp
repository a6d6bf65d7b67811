#include "base/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/thresholds.h"

// Under AddressSanitizer, which reports any access past the end of a block, room added to a block
// is filled with bytes that are not zero, so that code counting on zeros there fails its tests.
#if defined(__SANITIZE_ADDRESS__)
#define HITSWEEP_CHECKED_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HITSWEEP_CHECKED_BLOCKS 1
#endif
#endif

namespace hitsweep {

namespace {

std::atomic<std::size_t> budget{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> held{0};

// Counts `bytes` more as held, when the budget leaves room for them.
bool Charge(std::size_t bytes) {
  const std::size_t limit = budget.load(std::memory_order_relaxed);
  std::size_t now = held.load(std::memory_order_relaxed);
  do {
    if (now > limit || bytes > limit - now) return false;
  } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void Refund(std::size_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

// First-touch page faults dominate the cost of filling hundreds of megabytes in small pages: a
// large block is asked to be backed by huge pages. Only advice: without them everything works, a
// little slower. The advice covers the pages the block touches, the first of them holding
// malloc's header too: advice on only a part of a mapping splits it in two, and mremap, by which
// malloc grows a block in place, fails on a range that spans two mappings.
void AdviseHugePages(char* block, std::size_t bytes) {
  constexpr std::uintptr_t kPage = std::uintptr_t{4} << 10;
  if (bytes < kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = begin & ~(kPage - 1);
  const std::uintptr_t last = (begin + bytes + kPage - 1) & ~(kPage - 1);
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void SetMemoryBudget(std::size_t bytes) { budget.store(bytes, std::memory_order_relaxed); }
std::size_t MemoryBudget() { return budget.load(std::memory_order_relaxed); }
std::size_t MemoryBudgetLeft() {
  const std::size_t limit = budget.load(std::memory_order_relaxed);
  const std::size_t now = held.load(std::memory_order_relaxed);
  return now >= limit ? 0 : limit - now;
}

void GiveFreedBlocksBack() {
#if defined(M_MMAP_THRESHOLD)
  // A threshold that is set stays where it is: glibc no longer moves it, nor the trim threshold.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(limits::kOwnMapping));
#endif
}

bool PageBlock::Grow(std::size_t wanted, std::size_t least) {
  const std::size_t left = MemoryBudgetLeft();
  const std::size_t most = left > SIZE_MAX - capacity_ ? SIZE_MAX : capacity_ + left;
  return Reserve(std::max(least, std::min(wanted, most)));
}

bool PageBlock::Reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  if (!Charge(bytes - capacity_)) return false;
  // Large blocks have mappings of their own (GiveFreedBlocksBack), grown with mremap.
  void* const grown = data_ == nullptr ? std::calloc(bytes, 1) : std::realloc(data_, bytes);
  if (grown == nullptr) {
    Refund(bytes - capacity_);
    return false;
  }
  data_ = static_cast<char*>(grown);
#if defined(HITSWEEP_CHECKED_BLOCKS)
  // Room added to a block is not zero: filled here so that tests catch code that counts on it.
  if (capacity_ != 0) std::memset(data_ + capacity_, 0xa5, bytes - capacity_);
#endif
  AdviseHugePages(data_, bytes);
  capacity_ = bytes;
  return true;
}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void PageBlock::Shrink(std::size_t bytes) {
  if (bytes >= capacity_) return;
  if (bytes == 0) {
    Release();
    return;
  }
  // A smaller block: realloc keeps it where it is or moves it; failing, the block stays whole.
  if (void* const shrunk = std::realloc(data_, bytes)) {
    data_ = static_cast<char*>(shrunk);
    Refund(capacity_ - bytes);
    capacity_ = bytes;
  }
}

void PageBlock::Release() {
  std::free(data_);
  Refund(capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
// cgroup v1 writes "no limit" as the largest page-aligned 64-bit number; anything past 2^62 is
// taken as no limit.
constexpr std::uint64_t kNoLimitAbove = std::uint64_t{1} << 62;

std::optional<std::string> ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > (std::size_t{1} << 20)) break;
  }
  ::close(fd);
  return text;
}

std::optional<std::uint64_t> NumberAt(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

// The number after `key` at the start of a line of `text` ("MemAvailable:", "anon").
std::optional<std::uint64_t> Field(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, line_end - at);
    if (line.starts_with(key)) return NumberAt(line.substr(key.size()));
    at = line_end + 1;
  }
  return std::nullopt;
}

// The limit in file `limit_file` of cgroup folder `dir` less what its processes hold outside the
// page cache (`held_key` of memory.stat, else `usage_file`).
std::optional<std::uint64_t> RoomIn(const std::string& dir, const char* limit_file,
                                    const char* usage_file, std::string_view held_key) {
  const std::optional<std::string> limit_text = ReadSmallFile(dir + "/" + limit_file);
  if (!limit_text) return std::nullopt;
  const std::optional<std::uint64_t> limit = NumberAt(*limit_text);  // "max" is none
  if (!limit || *limit >= kNoLimitAbove) return std::nullopt;
  std::optional<std::uint64_t> in_use;
  if (const std::optional<std::string> stat = ReadSmallFile(dir + "/memory.stat")) {
    in_use = Field(*stat, held_key);
  }
  if (!in_use) {
    if (const std::optional<std::string> usage = ReadSmallFile(dir + "/" + usage_file)) {
      in_use = NumberAt(*usage);
    }
  }
  const std::uint64_t used = in_use.value_or(0);
  return used >= *limit ? 0 : *limit - used;
}

}  // namespace

std::optional<std::uint64_t> CgroupRoom(std::string_view proc_self_cgroup,
                                        const std::string& cgroup_root) {
  std::uint64_t least = kUnlimited;
  for (std::size_t at = 0; at < proc_self_cgroup.size();) {
    const std::size_t line_end = std::min(proc_self_cgroup.find('\n', at), proc_self_cgroup.size());
    const std::string_view line = proc_self_cgroup.substr(at, line_end - at);
    at = line_end + 1;
    // "ID:CONTROLLERS:PATH": v2 has ID 0 and no controllers, v1 names "memory" among its own.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    bool v1 = false;
    for (std::size_t c = 0; c <= controllers.size();) {
      const std::size_t comma = std::min(controllers.find(',', c), controllers.size());
      v1 = v1 || controllers.substr(c, comma - c) == "memory";
      c = comma + 1;
    }
    if (!v1 && !(line.substr(0, first) == "0" && controllers.empty())) continue;
    const std::string base = cgroup_root + (v1 ? "/memory" : "");
    // The cgroup and each of its ancestors: any of them may set a limit, and inside a container
    // only some are to be seen.
    for (;;) {
      const std::optional<std::uint64_t> room =
          v1 ? RoomIn(base + path, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_rss")
             : RoomIn(base + path, "memory.max", "memory.current", "anon");
      if (room) least = std::min(least, *room);
      if (path.empty() || path == "/") break;
      const std::size_t slash = path.find_last_of('/');
      path.resize(slash == std::string::npos ? 0 : slash);
    }
  }
  if (least == kUnlimited) return std::nullopt;
  return least;
}

namespace {

// Sums of amounts read from a file: past 64 bits they stay at the most there is, so that a number
// no kernel writes cannot wrap around to a budget of nothing.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  return a > kUnlimited - b ? kUnlimited : a + b;
}

std::uint64_t KibToBytes(std::uint64_t kib) {
  return kib > kUnlimited / 1024 ? kUnlimited : kib * 1024;
}

}  // namespace

std::optional<std::uint64_t> BackedMemory(std::string_view meminfo,
                                          std::optional<std::uint64_t> cgroup_room) {
  std::optional<std::uint64_t> available_kb = Field(meminfo, "MemAvailable:");
  if (!available_kb) {
    const std::optional<std::uint64_t> free = Field(meminfo, "MemFree:");
    if (!free) return cgroup_room ? std::optional(*cgroup_room - *cgroup_room / 16) : std::nullopt;
    available_kb = SaturatingSum(SaturatingSum(*free, Field(meminfo, "Buffers:").value_or(0)),
                                 Field(meminfo, "Cached:").value_or(0));
  }
  std::uint64_t bytes =
      KibToBytes(SaturatingSum(*available_kb, Field(meminfo, "SwapFree:").value_or(0)));
  if (cgroup_room) bytes = std::min(bytes, *cgroup_room);
  return bytes - bytes / 16;
}

std::optional<std::uint64_t> MachineBackedMemory(const std::string& proc_root,
                                                 const std::string& cgroup_root) {
  const std::optional<std::string> meminfo = ReadSmallFile(proc_root + "/meminfo");
  const std::optional<std::string> cgroups = ReadSmallFile(proc_root + "/self/cgroup");
  const std::optional<std::uint64_t> room =
      cgroups ? CgroupRoom(*cgroups, cgroup_root) : std::nullopt;
  return BackedMemory(meminfo.value_or(""), room);
}

}  // namespace hitsweep
