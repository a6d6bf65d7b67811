#include "base/checksum.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "base/thresholds.h"

namespace hitsweep {

std::uint32_t Crc32(std::uint32_t crc, std::string_view text) {
  return static_cast<std::uint32_t>(libdeflate_crc32(crc, text.data(), text.size()));
}

std::uint32_t CombineCrc32(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  // zlib's combine shifts crc_a past length_b zero bytes in log(length_b) steps and adds crc_b;
  // both libraries compute the same CRC-32, so their values mix. The shift is linear, so a
  // length that z_off_t may not hold is passed in steps, crc_b added with the last.
  constexpr std::uint64_t kStep = limits::kCrcCombineStep;
  uLong crc = crc_a;
  for (; length_b > kStep; length_b -= kStep) {
    crc = crc32_combine(crc, 0, static_cast<z_off_t>(kStep));
  }
  return static_cast<std::uint32_t>(crc32_combine(crc, crc_b, static_cast<z_off_t>(length_b)));
}

std::uint32_t ParallelCrc32(std::string_view text, int threads) {
  using limits::kCrcPiece;
  const std::size_t pieces = (text.size() + kCrcPiece - 1) / kCrcPiece;
  if (pieces <= 1 || threads <= 1) return Crc32(0, text);
  std::vector<std::uint32_t> crcs(pieces);
  const int used =
      static_cast<int>(std::min<std::size_t>(pieces, static_cast<std::size_t>(threads)));
#pragma omp parallel for schedule(static) num_threads(used)
  for (std::size_t k = 0; k < pieces; ++k) {
    crcs[k] = Crc32(0, text.substr(k * kCrcPiece, kCrcPiece));
  }
  std::uint32_t crc = crcs[0];
  for (std::size_t k = 1; k < pieces; ++k) {
    const std::size_t length = std::min(kCrcPiece, text.size() - k * kCrcPiece);
    crc = CombineCrc32(crc, crcs[k], length);
  }
  return crc;
}

}  // namespace hitsweep
