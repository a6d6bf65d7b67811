// Number forms of the output: coordinates, counts and values as the report writes them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hitsweep {

// Longest text FormatValue and FormatDouble write.
inline constexpr std::size_t kMaxValueText = 32;

// Writes `value` in the default notation of a C++ stream (printf's %g: six significant digits,
// fixed notation for decimal exponents from -4 to 5, scientific otherwise, trailing zeros
// dropped). Needs kMaxValueText bytes at `out`; returns the end of what it wrote.
char* FormatDouble(double value, char* out);

// The same for a `value` text of the hit file, which must be a valid, finite decimal number.
// Numbers of up to six significant digits are written from their digits, without converting them
// to binary and back; the result is the same as FormatDouble of the number read.
char* FormatValue(std::string_view text, char* out);

// Writes the decimal form of `number`; needs 20 bytes at `out`.
char* FormatUnsigned(std::uint64_t number, char* out);

namespace detail {

inline constexpr std::uint64_t kPowersOfTen[20] = {1u,
                                                   10u,
                                                   100u,
                                                   1000u,
                                                   10000u,
                                                   100000u,
                                                   1000000u,
                                                   10000000u,
                                                   100000000u,
                                                   1000000000u,
                                                   10000000000u,
                                                   100000000000u,
                                                   1000000000000u,
                                                   10000000000000u,
                                                   100000000000000u,
                                                   1000000000000000u,
                                                   10000000000000000u,
                                                   100000000000000000u,
                                                   1000000000000000000u,
                                                   10000000000000000000u};

inline std::size_t DigitCount(std::uint64_t number) {
  const std::uint64_t n = number | 1;  // 0 has one digit, like 1
  const int bits = std::bit_width(n);
  const int guess = (bits * 1233) >> 12;  // floor(bits * log10(2))
  return static_cast<std::size_t>(guess + (n >= kPowersOfTen[guess] ? 1 : 0));
}

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight decimal digits of `number` (below 10^8, zeros in front) as ASCII, the first digit in
// the lowest byte: halved into lanes of four digits, then of two, then of one, each lane divided
// by multiplying with a scaled inverse.
inline std::uint64_t EightDigitText(std::uint32_t number) {
  const std::uint64_t fours = (number / 10000) | (std::uint64_t{number % 10000} << 32);
  const std::uint64_t hundreds = ((fours * 5243) >> 19) & 0x0000007F0000007Fu;
  const std::uint64_t twos = hundreds | ((fours - hundreds * 100) << 16);
  const std::uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000Fu;
  const std::uint64_t ones = tens | ((twos - tens * 10) << 8);
  return ones + 0x3030303030303030u;
}

// Writes the last `digits` (1 to 8) of the eight in `text`; stores 8 bytes.
inline char* WriteLastDigits(std::uint64_t text, std::size_t digits, char* out) {
  text >>= 8 * (8 - digits);
  std::memcpy(out, &text, 8);
  return out + digits;
}

inline constexpr std::uint64_t kEightDigits = 100000000;

// FormatUnsigned for numbers below 10^16, the coordinates of every genome; kept inline.
inline char* FormatBelow16Digits(std::uint64_t number, char* out) {
  if (number < kEightDigits) {
    const auto low = static_cast<std::uint32_t>(number);
    return WriteLastDigits(EightDigitText(low), DigitCount(low), out);
  }
  const auto high = static_cast<std::uint32_t>(number / kEightDigits);
  const auto low = static_cast<std::uint32_t>(number % kEightDigits);
  out = WriteLastDigits(EightDigitText(high), DigitCount(high), out);
  const std::uint64_t text = EightDigitText(low);
  std::memcpy(out, &text, 8);
  return out + 8;
}

}  // namespace detail

// FormatUnsigned, kept inline for the numbers of every line.
inline char* FormatCoordinate(std::uint64_t number, char* out) {
  return number < detail::kEightDigits * detail::kEightDigits
             ? detail::FormatBelow16Digits(number, out)
             : FormatUnsigned(number, out);
}

}  // namespace hitsweep
