// Shards: which of N shards (Shard, in settings.h) a sequence falls to. The form of a shard's
// output is in shard_form.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/settings.h"

namespace hitsweep {

// The shard, from 1 to `count`, of the sequence `sequence`: 1 plus the 64-bit FNV-1a hash of its
// bytes (offset basis 14695981039346656037, prime 1099511628211) modulo `count`. The same on every
// machine, so that every sequence, and so every group, is in exactly one shard.
std::uint64_t ShardOf(std::string_view sequence, std::uint64_t count);

}  // namespace hitsweep
