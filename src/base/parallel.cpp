#include "base/parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/thresholds.h"

namespace hitsweep {

int CoresToRunOn() {
  // A set for 1024 cores first, larger ones while the system finds it too small.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* const cores = CPU_ALLOC(size);
    if (cores == nullptr) return 1;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, cores);
    const int got = ::sched_getaffinity(0, bytes, cores);
    const int count = got == 0 ? CPU_COUNT_S(bytes, cores) : 0;
    const bool too_small = got != 0 && errno == EINVAL;
    CPU_FREE(cores);
    if (!too_small) return count > 0 ? count : 1;
  }
  return 1;
}

int AutoThreads(int cores, std::optional<std::uint64_t> input_bytes) {
  if (!input_bytes) return cores;
  const std::uint64_t kept_busy = *input_bytes / limits::kTextPerThread;
  const int fewest = std::min(cores, limits::kFewestAutoThreads);
  return static_cast<int>(std::clamp<std::uint64_t>(kept_busy, static_cast<std::uint64_t>(fewest),
                                                    static_cast<std::uint64_t>(cores)));
}

void WaitAsleepForWork(char** argv) {
  for (const char* set : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KMP_BLOCKTIME"}) {
    if (std::getenv(set) != nullptr) return;
  }
  // Set before the second start, the policy also keeps it from starting a third time.
  if (::setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  ::execv("/proc/self/exe", argv);
}

}  // namespace hitsweep
