// Shards: which of N shards a sequence falls to, and the lines that open and close a shard's
// output, which --gather checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hitsweep {

// Shard `index` of `count` (1 <= index <= count), or the whole run when `count` is 0.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 0;
};

// The shard, from 1 to `count`, of the sequence `sequence`: 1 plus the 64-bit FNV-1a hash of its
// bytes (offset basis 14695981039346656037, prime 1099511628211) modulo `count`. The same on every
// machine, so that every sequence, and so every group, is in exactly one shard.
std::uint64_t ShardOf(std::string_view sequence, std::uint64_t count);

// What identifies a shard's run: its shard, the distance (as C's %a writes it, which is exact),
// and the input text, by its size and CRC-32.
struct ShardHeader {
  Shard shard;
  std::string distance;
  std::uint64_t input_bytes = 0;
  std::uint32_t input_crc = 0;

  bool SameRun(const ShardHeader& other) const {
    return shard.count == other.shard.count && distance == other.distance &&
           input_bytes == other.input_bytes && input_crc == other.input_crc;
  }
};

// The first line of a shard's output, with its line feed:
// "#hitsweep-shard I/N distance=D input=BYTES:CRC".
std::string ShardHeaderLine(const ShardHeader& header);
// Reads such a line (without its line feed). False when it is not one.
bool ReadShardHeader(std::string_view line, ShardHeader& header);

// The last line of a shard's output, with its line feed: "#end CLUSTERS HITS", so that an output
// cut short is told from a whole one.
std::string ShardTrailerLine(std::uint64_t clusters, std::uint64_t hits);
// Reads such a line (without its line feed). False when it is not one.
bool ReadShardTrailer(std::string_view line, std::uint64_t& clusters, std::uint64_t& hits);

// `distance` as ShardHeader keeps it.
std::string DistanceText(double distance);

}  // namespace hitsweep
