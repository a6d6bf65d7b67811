// The memory budget: what the machine can back, read from its files, and blocks held within it.
#include "base/memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hitsweep {
namespace {

namespace fs = std::filesystem;

// The 64-bit type carries into the products below. 3840 * kMiB, for one, would overflow a 32-bit
// int.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// BackedMemory takes the text of meminfo and the cgroup's room in bytes, so these cases need no
// files. The smaller of the two amounts counts, and a sixteenth of it is then held back.
TEST(BackedMemory, AvailableAndFreeSwapOrTheCgroupsRoomLessASixteenth) {
  const std::string meminfo =
      "MemTotal:       24678064 kB\nMemFree:         1000000 kB\nMemAvailable:    2097152 kB\n"
      "Buffers:           1000 kB\nCached:           5000 kB\nSwapTotal:       1048576 kB\n"
      "SwapFree:        1048576 kB\n";
  // The text counts in units of 1024 bytes. Here 2097152 + 1048576 kB are 3072 MiB, and less a
  // sixteenth (192 MiB) 2880 MiB are left.
  const std::uint64_t both = (2097152 + 1048576) * std::uint64_t{1024};
  EXPECT_EQ(BackedMemory(meminfo, std::nullopt), both - both / 16);
  // The room of 160 MiB is below the machine's 3072 MiB, so it decides: 160 less 10 is 150. On the
  // next line the room is far above what the machine has and changes nothing.
  EXPECT_EQ(BackedMemory(meminfo, 160 * kMiB), 150 * kMiB);
  EXPECT_EQ(BackedMemory(meminfo, 100 * both), both - both / 16);
  // Kernels before MemAvailable: free memory, buffers and the page cache.
  const std::uint64_t old = (1000 + 2000 + 3000) * std::uint64_t{1024};
  // A text without a SwapFree line counts no swap: 6000 kB are 6144000 bytes, less 384000.
  EXPECT_EQ(BackedMemory("MemFree: 1000 kB\nBuffers: 2000 kB\nCached: 3000 kB\n", std::nullopt),
            old - old / 16);
  // With neither source there is no answer at all, which must stay distinct from an answer of zero
  // bytes.
  EXPECT_EQ(BackedMemory("", std::nullopt), std::nullopt);
  // An unreadable meminfo does not discard the cgroup's room, which then stands alone: 16 MiB less
  // 1.
  EXPECT_EQ(BackedMemory("", 16 * kMiB), 15 * kMiB);
}

// Writes `files` (path below `root`, text) and returns CgroupRoom of `cgroups` over them.
std::optional<std::uint64_t> RoomOf(const std::string& cgroups,
                                    const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path root = fs::path(::testing::TempDir()) / "cgroup_test";
  // A run that was cut short may have left its files here. A stale memory.max would count as a
  // limit of this case.
  fs::remove_all(root);
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before CgroupRoom reads it.
    std::ofstream(root / path) << text;
  }
  // The room has to be taken before the folder is removed on the next line.
  const std::optional<std::uint64_t> room = CgroupRoom(cgroups, root.string());
  fs::remove_all(root);
  return room;
}

// CgroupRoom gives the bare room, without the sixteenth that BackedMemory takes off. In the first
// case the limit is 1024 MiB and the 100 MiB of anon count as held, while the larger file amount
// does not, as page cache can be given back.
TEST(CgroupRoom, TheLeastLimitOfTheCgroupAndItsAncestorsLessWhatIsHeld) {
  // clang-format off
  EXPECT_EQ(RoomOf("0::/job\n", {{"job/memory.max", "1073741824\n"},
                                 {"job/memory.stat", "anon 104857600\nfile 900000000\n"}}),
            1024 * kMiB - 100 * kMiB);
  // The word "max" sets no limit, and where no level sets one the result is empty rather than a
  // huge number.
  EXPECT_EQ(RoomOf("0::/job\n", {{"job/memory.max", "max\n"}}), std::nullopt);
  // Without memory.stat, all that is in use counts.
  EXPECT_EQ(RoomOf("0::/job\n", {{"job/memory.max", "1073741824\n"},
                                 {"job/memory.current", "536870912\n"}}), 512 * kMiB);
  // An ancestor's limit holds too; the cgroup's own folder may not be there to see.
  EXPECT_EQ(RoomOf("0::/user/job/step\n", {{"user/memory.max", "268435456\n"},
                                           {"user/job/memory.max", "1073741824\n"}}),
            256 * kMiB);
  // For the root cgroup the files lie directly in the root folder, and 134217728 bytes are 128
  // MiB.
  EXPECT_EQ(RoomOf("0::/\n", {{"memory.max", "134217728\n"}}), 128 * kMiB);
  // cgroup v1: the memory hierarchy's limit, "no limit" written as a huge number.
  EXPECT_EQ(RoomOf("5:cpu,cpuacct:/x\n4:memory:/job\n",
                   {{"memory/job/memory.limit_in_bytes", "2147483648\n"},
                    {"memory/job/memory.stat", "cache 1000\ntotal_rss 1073741824\n"},
                    {"memory/memory.limit_in_bytes", "9223372036854771712\n"}}),
            1024 * kMiB);
  // The huge number of v1 has to end as "no limit", just like the word "max" of v2, and not as a
  // room of that size.
  EXPECT_EQ(RoomOf("4:memory:/job\n", {{"memory/job/memory.limit_in_bytes",
                                        "9223372036854771712\n"}}), std::nullopt);
  // Held beyond the limit: no room at all.
  EXPECT_EQ(RoomOf("0::/job\n", {{"job/memory.max", "1000\n"}, {"job/memory.stat", "anon 5000\n"}}),
            0u);
  EXPECT_EQ(RoomOf("", {}), std::nullopt);
  // clang-format on
}

// A machine's files in a folder of the test's own: "proc/..." and "cgroup/..." below it.
struct MachineCase {
  // Names the case in the trace of a failing expectation.
  const char* what;
  // Each pair is a path below the test's root and the file's text. A file left out of the list
  // does not exist for that case.
  std::vector<std::pair<std::string, std::string>> files;
  // The expected budget with the sixteenth already taken off, or empty where neither meminfo nor a
  // cgroup gives an amount.
  std::optional<std::uint64_t> backed;
};

// 4 GiB available, no swap: 3.75 GiB where no cgroup limit is less.
const std::string kMeminfo = "MemTotal: 8388608 kB\nMemAvailable: 4194304 kB\nSwapFree: 0 kB\n";
// 4194304 kB are 4096 MiB, and a sixteenth of that is 256 MiB.
constexpr std::uint64_t kMeminfoBacked = 3840 * kMiB;
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
// Amounts too large for 64 bits are expected to stop at kMost: 18014398509481984 kB are exactly
// 2^64 bytes and would wrap to 0. The sixteenth is subtracted because multiplying kMost by 15
// first would itself overflow.
constexpr std::uint64_t kMostBacked = kMost - kMost / 16;

// Runs the whole path from files to budget. In the first case a limit of 1024 MiB less 64 MiB held
// leaves a room of 960 MiB, below the machine's 4096, and a sixteenth (60 MiB) off gives 900 MiB.
// Several cases also plant a limit of 1 byte where it must not be read, so a wrong lookup shows as
// a budget near zero.
TEST(MachineBackedMemory, ReadsTheTreeItIsGiven) {
  const std::vector<MachineCase> cases = {
      {"cgroup v2 with a limit, less what its processes hold",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/job\n"},
        {"cgroup/job/memory.max", "1073741824\n"},
        {"cgroup/job/memory.stat", "anon 67108864\nfile 500000000\n"}},
       960 * kMiB - 60 * kMiB},
      {"cgroup v2 without a limit",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/job\n"},
        {"cgroup/job/memory.max", "max\n"},
        {"cgroup/memory.max", "max\n"}},
       kMeminfoBacked},
      {"nested: an ancestor's limit is the tightest",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/a/b/c\n"},
        {"cgroup/a/memory.max", "268435456\n"},
        {"cgroup/a/b/memory.max", "max\n"},
        {"cgroup/a/b/c/memory.max", "1073741824\n"}},
       240 * kMiB},
      {"nested: the cgroup's own limit is the tightest",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"cgroup/a/memory.max", "1073741824\n"},
        {"cgroup/a/b/memory.max", "134217728\n"},
        {"cgroup/a/b/memory.current", "0\n"}},
       120 * kMiB},
      {"a limit above what the machine has",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/job\n"},
        {"cgroup/job/memory.max", "68719476736\n"}},
       kMeminfoBacked},
      {"cgroup v1, in the memory hierarchy",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "3:cpu,cpuacct:/elsewhere\n2:memory:/job\n"},
        {"cgroup/memory/job/memory.limit_in_bytes", "536870912\n"},
        {"cgroup/memory/job/memory.usage_in_bytes", "268435456\n"},
        {"cgroup/cpu,cpuacct/elsewhere/memory.limit_in_bytes", "1\n"}},
       240 * kMiB},
      {"cgroup v1 without a limit",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "2:memory:/job\n"},
        {"cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n"}},
       kMeminfoBacked},
      {"no /proc/self/cgroup", {{"proc/meminfo", kMeminfo}}, kMeminfoBacked},
      {"the cgroup's files missing",
       {{"proc/meminfo", kMeminfo}, {"proc/self/cgroup", "0::/job\n"}},
       kMeminfoBacked},
      {"no /proc/meminfo: the cgroup's room alone",
       {{"proc/self/cgroup", "0::/\n"}, {"cgroup/memory.max", "167772160\n"}},
       150 * kMiB},
      {"nothing to read", {}, std::nullopt},
      {"a limit that is not a number",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/job\n"},
        {"cgroup/job/memory.max", "lots\n"}},
       kMeminfoBacked},
      {"what is held unreadable: none counted",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "0::/job\n"},
        {"cgroup/job/memory.max", "268435456\n"},
        {"cgroup/job/memory.stat", "anon many\n"},
        {"cgroup/job/memory.current", "-5\n"}},
       240 * kMiB},
      {"lines of /proc/self/cgroup that name no cgroup",
       {{"proc/meminfo", kMeminfo},
        {"proc/self/cgroup", "garbage\n::\n7:cpu:/x\n\n"},
        {"cgroup/memory.max", "1\n"},
        {"cgroup/cpu/x/memory.limit_in_bytes", "1\n"}},
       kMeminfoBacked},
      {"a meminfo that is not one",
       {{"proc/meminfo", "MemAvailable: plenty\n\0\xff"}},
       std::nullopt},
      // Numbers no kernel writes must not wrap around to a budget of nothing.
      {"amounts past 64 bits once in bytes",
       {{"proc/meminfo",
         "MemAvailable: 18014398509481984 kB\nSwapFree: 18446744073709551615 kB\n"}},
       kMostBacked},
      {"free, buffers and cache past 64 bits",
       {{"proc/meminfo", "MemFree: 18446744073709551615 kB\nBuffers: 2 kB\nCached: 1 kB\n"}},
       kMostBacked},
  };
  const fs::path root = fs::path(::testing::TempDir()) / "machine_test";
  for (const MachineCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder, so it is emptied first. Otherwise "nothing to read" would find
    // the files of the case before it.
    fs::remove_all(root);
    // A case may list no files, and the root should exist even then.
    fs::create_directories(root);
    for (const auto& [path, text] : c.files) {
      fs::create_directories((root / path).parent_path());
      std::ofstream(root / path, std::ios::binary) << text;
    }
    // The two folders stand in for /proc and the cgroup mount, so the result does not depend on
    // the machine the test runs on.
    EXPECT_EQ(MachineBackedMemory((root / "proc").string(), (root / "cgroup").string()), c.backed);
  }
  fs::remove_all(root);
}

// The budget is shared by the whole process, so the test sets it relative to what is already held
// and puts the old value back at the end.
TEST(MemoryBudget, BlocksAreHeldWithinIt) {
  const std::size_t before = MemoryBudget();
  // Blocks that are held before the test starts count against the budget too. Adding them to the
  // new budget leaves exactly 64 MiB for this test.
  const std::size_t held = before - MemoryBudgetLeft();
  SetMemoryBudget(held + 64 * kMiB);
  {
    PageBlock a;
    EXPECT_TRUE(a.Reserve(40 * kMiB));
    PageBlock b;
    // With 40 of the 64 MiB taken by the first block, at most 24 are left. The refused Reserve
    // must leave the block empty.
    EXPECT_FALSE(b.Reserve(40 * kMiB));
    EXPECT_EQ(b.capacity(), 0u);
    // Grow takes what is left when less is asked for at the least.
    EXPECT_TRUE(b.Grow(40 * kMiB, 4 * kMiB));
    // Grow was asked for 40 MiB and at the least 4. The 40 do not fit beside the first block, so
    // any capacity from 4 MiB up to what is left will do.
    EXPECT_GE(b.capacity(), 4 * kMiB);
    EXPECT_LE(a.capacity() + b.capacity(), 64 * kMiB);
    // Even the smaller amount asks for 32 MiB more than the block has, which is above the 24 MiB
    // that the first block leaves over, so there is nothing to fall back to.
    EXPECT_FALSE(b.Grow(b.capacity() + 64 * kMiB, b.capacity() + 32 * kMiB));
    // Giving back the first block's 40 MiB is what makes the same Reserve that failed above
    // succeed now.
    a.Release();
    EXPECT_TRUE(b.Reserve(40 * kMiB));
  }
  // Both blocks are gone at the end of the scope, and the full 64 MiB must be back. The early
  // Release must not be counted a second time by the destructor.
  EXPECT_EQ(MemoryBudgetLeft(), 64 * kMiB);
  SetMemoryBudget(before);
}

}  // namespace
}  // namespace hitsweep
