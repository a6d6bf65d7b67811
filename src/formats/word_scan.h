// Word scans: eight bytes of a line tested at once by carry-free arithmetic on 64-bit words, for
// the converters' quick paths. Plain C++ on every machine (the loads put the first byte lowest
// whatever the byte order), each with a byte loop that finishes it and gives the same answers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hitsweep {

inline constexpr std::uint64_t kByteOnes = 0x0101010101010101;
inline constexpr std::uint64_t kByteHighBits = 0x8080808080808080;
inline constexpr std::uint64_t kByteLowBits = 0x7F7F7F7F7F7F7F7F;

// Eight bytes from `p`, the first in the lowest bits whatever the machine's byte order.
inline std::uint64_t LoadLineWord(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The high bit of each byte of `word` that is `byte`, and no other bit.
inline std::uint64_t BytesEqual(std::uint64_t word, char byte) {
  const std::uint64_t diff = word ^ (kByteOnes * static_cast<unsigned char>(byte));
  return ~(((diff & kByteLowBits) + kByteLowBits) | diff | kByteLowBits);
}

// The high bit of each byte of `word` below '!' (whitespace, and control bytes), and no other bit.
inline std::uint64_t BytesBelowBang(std::uint64_t word) {
  return ~(((word & kByteLowBits) + kByteOnes * (0x80 - '!')) | word) & kByteHighBits;
}

// No byte of `word` is below '!' (whitespace, and control bytes that need no escape but are rare
// enough to be left to the byte loop), nor '%' when `escape_percent`.
inline bool PlainWord(std::uint64_t word, bool escape_percent) {
  return BytesBelowBang(word) == 0 && (!escape_percent || BytesEqual(word, '%') == 0);
}

// Whether EncodeWord would copy the `n` bytes at `p` as they are; words overlap at the end so
// that a short text takes one or two tests. Each byte is tested alone, so the byte order of the
// loads does not matter here.
inline bool AllPlain(const char* p, std::size_t n, bool escape_percent) {
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) {
      if (!PlainWord(LoadLineWord(p + at), escape_percent)) return false;
    }
    return PlainWord(LoadLineWord(p + n - 8), escape_percent);
  }
  std::uint64_t word = kByteOnes * 'x';
  if (n >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    word = first | std::uint64_t{last} << 32;
  } else {
    std::memcpy(&word, p, n);
  }
  return PlainWord(word, escape_percent);
}

// A whole number of 1 to 19 digits, which cannot overflow, read without std::from_chars, which
// costs more on texts this short; false for any other text, which ParseCoordinate then reads.
inline bool ReadShortWhole(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t read = 0;
  for (const char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return false;
    read = read * 10 + digit;
  }
  value = read;
  return true;
}

}  // namespace hitsweep
