// Byte classifier: which bytes of a block of the input are whitespace, tabs or digits, as bit
// masks (bit i for byte i), and how many are a given byte. One SIMD version and one portable
// version that gives the same masks; the build option HITSWEEP_PORTABLE selects the portable one
// everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(HITSWEEP_PORTABLE)
#define HITSWEEP_SSE2 1
#include <emmintrin.h>
#endif

namespace hitsweep {

// Whitespace of the hit file: space, tab, line feed, vertical tab, form feed and carriage return.
// Every other byte, NUL and bytes above 127 included, belongs to a word.
inline constexpr bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The whitespace and the tabs among 64 bytes.
struct BlockMasks {
  std::uint64_t space;
  std::uint64_t tab;
};

#if defined(HITSWEEP_SSE2)

namespace detail {

inline __m128i Load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline unsigned MaskOf(__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }

// Bytes from `low` to `low + span` (unsigned), by one subtraction and one unsigned minimum.
inline __m128i InRange(__m128i bytes, char low, char span) {
  const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(span)), shifted);
}

inline __m128i SpaceBytes(__m128i bytes) {
  return _mm_or_si128(InRange(bytes, '\t', '\r' - '\t'), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
}

}  // namespace detail

// The whitespace among the 16 bytes at `p`.
inline unsigned SpaceMask16(const char* p) {
  return detail::MaskOf(detail::SpaceBytes(detail::Load16(p)));
}

// How many of the `n` bytes at `p` are `c`: a byte counter per lane, summed before it can wrap.
inline std::size_t CountByte(const char* p, std::size_t n, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  std::size_t count = 0;
  std::size_t at = 0;
  while (at + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 255 && at + 16 <= n; ++k, at += 16) {
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(detail::Load16(p + at), wanted));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  for (; at < n; ++at) count += p[at] == c;
  return count;
}

// The digits among the 16 bytes at `p`; `zeros` gets the bits of '0'.
inline unsigned DigitMask16(const char* p, unsigned& zeros) {
  const __m128i bytes = detail::Load16(p);
  zeros = detail::MaskOf(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0')));
  return detail::MaskOf(detail::InRange(bytes, '0', 9));
}

// The digits among the 64 bytes at `p`; `zeros` gets the bits of '0'.
inline std::uint64_t DigitMask64(const char* p, std::uint64_t& zeros) {
  std::uint64_t digits = 0;
  zeros = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    unsigned block_zeros;
    digits |= std::uint64_t{DigitMask16(p + 16 * i, block_zeros)} << (16 * i);
    zeros |= std::uint64_t{block_zeros} << (16 * i);
  }
  return digits;
}

// The whitespace and the tabs among the 64 bytes at `p`.
inline BlockMasks ClassifyBlock64(const char* p) {
  BlockMasks masks{0, 0};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = detail::Load16(p + 16 * i);
    masks.space |= std::uint64_t{detail::MaskOf(detail::SpaceBytes(bytes))} << (16 * i);
    masks.tab |= std::uint64_t{detail::MaskOf(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))}
                 << (16 * i);
  }
  return masks;
}

#else

// The portable twins: the same masks, byte by byte.

inline unsigned SpaceMask16(const char* p) {
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) {
    mask |= unsigned{IsSpace(static_cast<unsigned char>(p[i]))} << i;
  }
  return mask;
}

inline std::size_t CountByte(const char* p, std::size_t n, char c) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += p[i] == c;
  return count;
}

inline unsigned DigitMask16(const char* p, unsigned& zeros) {
  unsigned mask = 0;
  zeros = 0;
  for (unsigned i = 0; i < 16; ++i) {
    mask |= unsigned{IsDigit(static_cast<unsigned char>(p[i]))} << i;
    zeros |= unsigned{p[i] == '0'} << i;
  }
  return mask;
}

inline std::uint64_t DigitMask64(const char* p, std::uint64_t& zeros) {
  std::uint64_t digits = 0;
  zeros = 0;
  for (unsigned i = 0; i < 64; ++i) {
    digits |= std::uint64_t{IsDigit(static_cast<unsigned char>(p[i]))} << i;
    zeros |= std::uint64_t{p[i] == '0'} << i;
  }
  return digits;
}

inline BlockMasks ClassifyBlock64(const char* p) {
  BlockMasks masks{0, 0};
  for (unsigned i = 0; i < 64; ++i) {
    masks.space |= std::uint64_t{IsSpace(static_cast<unsigned char>(p[i]))} << i;
    masks.tab |= std::uint64_t{p[i] == '\t'} << i;
  }
  return masks;
}

#endif

}  // namespace hitsweep
