// Number forms of the output: coordinates, counts and values as the report writes them.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hitsweep {

// Longest text FormatValue and FormatDouble write.
inline constexpr std::size_t kMaxValueText = 32;

// Writes `value` in the default notation of a C++ stream (printf's %g: six significant digits,
// fixed notation for decimal exponents from -4 to 5, scientific otherwise, trailing zeros
// dropped), as std::to_chars with a precision of 6 does. Needs kMaxValueText bytes at `out`;
// returns the end of what it wrote.
inline char* FormatDouble(double value, char* out) {
  return std::to_chars(out, out + kMaxValueText, value, std::chars_format::general, 6).ptr;
}

// FormatDouble of the number that a `value` text of the hit file stands for; a text that is not a
// valid, finite decimal number (a text format's "." score) is copied as it stands, and then needs
// as many bytes as it has when that is more than kMaxValueText. Numbers of up to six significant
// digits are written from their digits, without converting them to binary and back. Hand-written:
// std::from_chars and std::to_chars in its place were measured slower (docs/performance.md).
char* FormatValue(std::string_view text, char* out);

// Writes the decimal form of `number`; needs 20 bytes at `out`.
inline char* FormatUnsigned(std::uint64_t number, char* out) {
  return std::to_chars(out, out + 20, number).ptr;
}

// The number of decimal digits of `number`.
inline std::size_t DigitCount(std::uint64_t number) {
  static constexpr std::uint64_t kPowersOfTen[20] = {1u,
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
  const std::uint64_t n = number | 1;                  // 0 has one digit, like 1
  const int guess = (std::bit_width(n) * 1233) >> 12;  // floor(bits * log10(2))
  return static_cast<std::size_t>(guess + (n >= kPowersOfTen[guess] ? 1 : 0));
}

}  // namespace hitsweep
