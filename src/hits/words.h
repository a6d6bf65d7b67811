// Words of a hit file: the runs of bytes between whitespace, found in an input text without
// testing its bound at every byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_classes.h"

namespace hitsweep {

namespace detail {

// Eight bytes at `p`, as the host orders them.
inline std::uint64_t LoadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The low `n` bytes (0 to 8) of a word.
inline std::uint64_t LowBytes(std::uint64_t word, std::size_t n) {
  return n >= 8 ? word : word & ((std::uint64_t{1} << (8 * n)) - 1);
}

}  // namespace detail

// Length of the word that starts at `p`. The text must hold a whitespace byte after the word and
// 16 readable bytes after that (an InputText does), so the scan needs no bound.
inline std::size_t WordLength(const char* p) {
  for (std::size_t n = 0;; n += 16) {
    const unsigned mask = SpaceMask16(p + n);
    if (mask != 0) return n + static_cast<std::size_t>(std::countr_zero(mask));
  }
}

// Takes the word at `p` and moves `p` past it.
inline std::string_view TakeWord(const char*& p) {
  const std::size_t length = WordLength(p);
  const std::string_view word{p, length};
  p += length;
  return word;
}

// The first byte at or after `p` that is not whitespace. The text must hold a non-whitespace byte
// after it and 16 readable bytes after that (an InputText does).
inline const char* SkipSpace(const char* p) {
  if (!IsSpace(static_cast<unsigned char>(*p))) return p;
  ++p;
  if (!IsSpace(static_cast<unsigned char>(*p))) return p;
  for (;; p += 16) {
    const unsigned mask = ~SpaceMask16(p) & 0xffffu;
    if (mask != 0) return p + std::countr_zero(mask);
  }
}

}  // namespace hitsweep
