#include "base/parallel.h"

#include <sched.h>

#include <cerrno>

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

}  // namespace hitsweep
