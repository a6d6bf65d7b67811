/*
 * Maps sequences to shards by hash.
 */
#include "read/shard.h"

namespace hitsweep {

std::uint64_t ShardOf(std::string_view sequence, std::uint64_t count) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : sequence) {
    // Unsigned, lest a negative char sign-extend into the high bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash % count + 1;
}

}  // namespace hitsweep
