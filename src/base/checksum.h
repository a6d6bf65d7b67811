// CRC-32 of a text (the gzip and zlib polynomial), computed in pieces on several threads and
// combined, so that a large text costs a fraction of one pass on one core.
#pragma once

#include <cstdint>
#include <string_view>

namespace hitsweep {

// The CRC-32 of `text` continued from `crc` (0 to begin), one pass on the calling thread.
std::uint32_t Crc32(std::uint32_t crc, std::string_view text);

// The CRC-32 of a text A + B from `crc_a`, the CRC-32 of A, and `crc_b`, that of B, which is
// `length_b` bytes long. Holds for empty A (crc_a 0) and empty B (length_b 0) too.
std::uint32_t CombineCrc32(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

// The CRC-32 of `text` from 0, its pieces of limits::kCrcPiece bytes computed on up to `threads`
// threads; the same value as Crc32(0, text) for every thread count.
std::uint32_t ParallelCrc32(std::string_view text, int threads);

}  // namespace hitsweep
