/*
 * Turns one memory budget into the shares and caps for a run's stages, by arithmetic alone.
 */
#include "base/settings.h"

#include <algorithm>

#include "base/thresholds.h"

namespace hitsweep {

// Division rounds down: a budget of 100 gives records 50, merging 25 and decoding 6. Without a
// limit only summary_bytes changes, to SIZE_MAX; the other shares are still cut from budget.
MemoryPlan PlanMemory(bool limited, std::size_t budget) {
  return {
      .limited = limited,
      .budget = budget,
      .chunk_bytes = std::min(budget / 2, limits::kMostChunk),
      .decode_bytes = budget / 16,
      .record_bytes = budget / limits::kRecordShare,
      .merge_bytes = budget / 4,
      .held_lines_bytes = std::min(budget / 8, limits::kMostHeldLines),
      .gather_read_bytes = budget / 4,
      .gather_held_bytes = std::min(budget / 8, limits::kGatherHeld),
      .summary_bytes = limited ? budget / 8 : SIZE_MAX,
  };
}

}  // namespace hitsweep
