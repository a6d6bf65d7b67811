// The terms of the joining test (src/cluster/join.h), worked out once from a run's distance
// and the bounds its coordinates are read on, where its settings are made, and handed to every
// sweep as one value, so that each of them joins hits by the same rule and none compares a
// coordinate with a double.
#pragma once

#include <cstdint>

namespace hitsweep {

// How a hit's bounds are read: kClosed, the hit format's, where start and end are both in the hit,
// so that hits sharing a coordinate overlap; kHalfOpen, BED's (every format read with -i, and a
// data frame's, as bioframe and pyranges read it), where end is past the hit, so that hits overlap
// only when they share a base: book-ended ones (end 100, start 100) do not.
enum class Bounds { kClosed, kHalfOpen };

// The joining test's terms at a distance: a hit joins a cluster it overlaps, or one of whose end
// points lies within `reach` of one of its own. Made from any double: a distance of 2^64 or more
// (infinity) reaches every coordinate; a negative or not-a-number one joins overlapping hits only.
class Joining {
 public:
  constexpr Joining(double distance, Bounds bounds)
      : only_overlaps_(!(distance >= 0)),
        shared_base_(only_overlaps_ && bounds == Bounds::kHalfOpen),
        reach_(ReachOf(distance)) {}

  // True when only hits that overlap the cluster join it.
  constexpr bool only_overlaps() const { return only_overlaps_; }
  // True when hits overlap only where they share a base: only overlaps join, on half-open bounds.
  // (At any distance that is not negative, hits that share a coordinate are 0 apart and join.)
  constexpr bool needs_a_shared_base() const { return shared_base_; }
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
  bool shared_base_;
  std::uint64_t reach_;
};

}  // namespace hitsweep
