// CRC-32 in pieces: combined values and the threaded pass against a bit-by-bit reference.
#include "base/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/thresholds.h"

namespace hitsweep {
namespace {

// The CRC-32 of the gzip polynomial one bit at a time: slow, and sharing no code with the
// libraries'.
std::uint32_t BitwiseCrc32(std::string_view text) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : text) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// `size` bytes that differ from place to place, so that a piece moved or left out shows.
std::string Varied(std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return text;
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32(0, ""), 0u);
  EXPECT_EQ(Crc32(0, "123456789"), 0xcbf43926u);
  EXPECT_EQ(Crc32(Crc32(0, "12345"), "6789"), 0xcbf43926u);
}

// Pieces cut at `cuts`, each CRC-32 computed alone and combined in order, give the value of the
// whole text; empty pieces (a cut repeated, at the start, at the end) included.
TEST(CombineCrc32, PiecesCombineToTheOnePassValue) {
  const std::size_t kStep = limits::kCrcCombineStep;
  struct Case {
    std::string text;
    std::vector<std::size_t> cuts;
  };
  std::vector<Case> cases = {
      {"", {}},
      {"", {0, 0}},
      {"a", {0}},
      {"a", {1}},
      {"123456789", {4}},
      {"123456789", {0, 3, 3, 9}},
      {"seq1 + 100 200 1e-5\nseq2 - 5 9 0.5\n", {1, 2, 20, 34}},
      {Varied(1000), {1, 7, 500, 999}},
      {Varied(1 << 20), {1, 65536, 65536, 1 << 19, (1 << 20) - 1}},
  };
  // Pieces longer than one combine step, whose shift is passed in steps: the small build's step
  // is short enough to test.
  if (limits::kSmall) cases.push_back({Varied(4 * kStep + 3), {kStep + 1, 3 * kStep + 2}});
  for (const Case& c : cases) {
    std::uint32_t crc = 0;
    std::size_t begin = 0;
    std::vector<std::size_t> ends = c.cuts;
    ends.push_back(c.text.size());
    for (const std::size_t end : ends) {
      const std::string_view piece = std::string_view(c.text).substr(begin, end - begin);
      crc = CombineCrc32(crc, Crc32(0, piece), piece.size());
      begin = end;
    }
    EXPECT_EQ(crc, BitwiseCrc32(c.text)) << c.text.size() << " bytes";
  }
}

// The threaded pass at sizes around whole numbers of pieces and for thread counts that do and do
// not divide them, against the one pass (itself checked against the reference above).
TEST(ParallelCrc32, SameValueOnEveryThreadCount) {
  const std::size_t kPiece = limits::kCrcPiece;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kPiece - 1, kPiece, kPiece + 1,
                                 3 * kPiece, 7 * kPiece + 5, 9 * kPiece + 1}) {
    const std::string text = Varied(size);
    const std::uint32_t expected = Crc32(0, text);
    for (const int threads : {1, 2, 3, 8, 64}) {
      EXPECT_EQ(ParallelCrc32(text, threads), expected) << size << " bytes, " << threads;
    }
  }
}

}  // namespace
}  // namespace hitsweep
