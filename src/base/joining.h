// The terms of the joining test (src/cluster/overlap.h), worked out once from a run's distance
// where its settings are made, and handed to every sweep as one value, so that each of them joins
// hits by the same rule and none compares a coordinate with a double.
#pragma once

#include <cstdint>

namespace hitsweep {

// The joining test's terms at a distance: a hit joins a cluster it overlaps, or one of whose end
// points lies within `reach` of one of its own. Made from any double: a distance of 2^64 or more
// (infinity) reaches every coordinate; a negative or not-a-number one joins overlapping hits only.
class Joining {
 public:
  explicit constexpr Joining(double distance)
      : only_overlaps_(!(distance >= 0)), reach_(ReachOf(distance)) {}

  // True when only hits that overlap the cluster join it.
  constexpr bool only_overlaps() const { return only_overlaps_; }
  // The largest distance between end points that joins, exactly: the distance rounded down, all
  // of a coordinate's range from 2^64 on (0 when only overlaps join).
  constexpr std::uint64_t reach() const { return reach_; }

 private:
  // Whole distances are compared exactly: a coordinate lies within the distance when it lies
  // within its whole part, and no coordinate is 2^64 or more away from another.
  static constexpr std::uint64_t ReachOf(double distance) {
    if (!(distance >= 0)) return 0;
    if (distance >= 0x1p64) return UINT64_MAX;
    return static_cast<std::uint64_t>(distance);
  }

  bool only_overlaps_;
  std::uint64_t reach_;
};

}  // namespace hitsweep
