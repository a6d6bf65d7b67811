// Field forms: the words of a hit file and the syntax of its numbers, read from byte ranges.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "byte_classes.h"
#include "hit.h"
#include "thresholds.h"

namespace hitsweep {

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

namespace detail {

// Eight ASCII digits, read as one little-endian word, to their value.
inline std::uint64_t EightDigits(std::uint64_t chunk) {
  chunk -= 0x3030303030303030u;
  chunk = (chunk * 10) + (chunk >> 8);
  chunk = (((chunk & 0x000000FF000000FFu) * 0x000F424000000064u) +
           (((chunk >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >>
          32;
  return static_cast<std::uint32_t>(chunk);
}

inline bool AllDigits(std::uint64_t chunk) {
  return ((chunk & 0xF0F0F0F0F0F0F0F0u) |
          (((chunk + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) == 0x3333333333333333u;
}

// The first `n` (1 to 8) digits at `p` as one word of eight digits, zeros put in front: "123"
// becomes "00000123". Reads 8 bytes.
inline std::uint64_t DigitsWithZerosInFront(const char* p, unsigned n) {
  std::uint64_t chunk;
  std::memcpy(&chunk, p, 8);
  const unsigned missing = 8 * (8 - n);
  const std::uint64_t zeros = 0x3030303030303030u & ((std::uint64_t{1} << missing) - 1);
  return (chunk << missing) | zeros;
}

}  // namespace detail

// The common case of a coordinate: 1 to 16 digits, which always fit, read as two words without
// a loop. Returns false for anything else, which then takes the careful path. Reads the 16 bytes
// from the word's start.
inline bool QuickCoordinate(std::string_view word, std::uint64_t& value) {
  const auto n = static_cast<unsigned>(word.size());
  if (n - 1 >= 16) return false;
  const char* const p = word.data();
  if (n <= 8) {
    const std::uint64_t chunk = detail::DigitsWithZerosInFront(p, n);
    if (!detail::AllDigits(chunk)) return false;
    value = detail::EightDigits(chunk);
    return true;
  }
  const std::uint64_t high = detail::DigitsWithZerosInFront(p, n - 8);
  std::uint64_t low;
  std::memcpy(&low, p + (n - 8), 8);
  if (!detail::AllDigits(high) || !detail::AllDigits(low)) return false;
  value = detail::EightDigits(high) * 100000000 + detail::EightDigits(low);
  return true;
}

enum class FieldStatus { kOk, kMalformed, kOutOfRange };

// `start` and `end`: one or more ASCII digits whose value fits in 64 bits. Leading zeros are
// allowed. On kMalformed or kOutOfRange `value` is left unchanged.
FieldStatus ParseCoordinate(std::string_view text, std::uint64_t& value);

// The parts of a decimal number that the report needs, read from its text without converting it
// to binary: its sign, its significant digits and the decimal exponent of the first of them.
struct DecimalParts {
  bool negative = false;
  bool zero = true;              // every digit is 0
  std::int64_t exponent = 0;     // the number is 0.d1d2d3... times 10^(exponent + 1)
  std::int64_t digit_count = 0;  // significant digits up to the last non-zero one
  char digits[7] = {};           // the first of them (only the first seven are kept)
};

// `value` syntax: an optional sign, digits with an optional decimal point and at least one digit,
// and an optional exponent (e or E, optional sign, digits). Returns false for any other text,
// including the spellings of infinity and not-a-number and hexadecimal forms.
bool ScanDecimal(std::string_view text, DecimalParts& parts);

// Reads a `value` field. kMalformed when the text is not of the decimal form, kOutOfRange when its
// magnitude is too large for a 64-bit float. A magnitude too small reads as the nearest
// representable number (a signed zero or a subnormal). `value` is only set on kOk.
FieldStatus ParseValue(std::string_view text, double& value);

// A quick look at a `value` text, in one pass, for the common short forms.
enum class ValueCheck {
  kUnsure,          // neither a short decimal with a small exponent nor surely invalid: look closer
  kValid,           // a valid, finite value
  kValidReportForm  // valid, and written exactly as the report writes it
};
// The longest text QuickValue judges.
inline constexpr std::size_t kMostQuickValue = 40;

// A quick look at a `value` text, from masks of its bytes, with few branches. kValid and
// kValidReportForm are only given for texts of at most kMostQuickValue bytes whose exponent, if
// any, has at most three digits and is at most 250: their magnitude lies within 1e-290..1e290.
// The 64 bytes from `text.data()` on must be readable, whatever the length of `text` (the texts
// of an InputText are).
inline ValueCheck QuickValue(std::string_view text);

// True when `text` is exactly what the report writes for the number it stands for, and that number
// is zero or has a magnitude between 1e-250 and 1e250: "2", "-0", "0.25", "1317.1", "2.9e-151",
// but not "2.0", "+2", "1e6", "0.00001" or "1.2345678". Takes any text.
bool IsReportForm(std::string_view text);

// True when the value can be read and is finite; cheaper than ParseValue for ordinary numbers.
bool IsFiniteValue(const DecimalParts& parts, std::string_view text);

namespace detail {

// Length of the run of set bits of `mask` from bit `from` on (bits from 63 on are clear).
template <typename Mask>
inline unsigned RunFrom(Mask mask, unsigned from) {
  return static_cast<unsigned>(std::countr_zero(static_cast<Mask>(~(mask >> from))));
}

// QuickValue for the `n` bytes at `p`, given the masks of their digits and of their zeros (bit i
// for byte i, no bit at or past n set).
template <typename Mask>
inline ValueCheck QuickValueFromMasks(const char* p, unsigned n, Mask digits, Mask zeros) {
  bool report_form = p[0] != '+';
  const unsigned integer = (p[0] == '-' || p[0] == '+') ? 1 : 0;
  const unsigned integer_digits = RunFrom(digits, integer);
  unsigned at = integer + integer_digits;
  const bool point = at < n && p[at] == '.';
  unsigned fraction_digits = 0;
  unsigned fraction_zeros = 0;  // zeros right after the point
  if (point) {
    fraction_zeros = RunFrom(zeros, at + 1);
    fraction_digits = RunFrom(digits, at + 1);
    at += 1 + fraction_digits;
  }
  if (integer_digits + fraction_digits == 0) return ValueCheck::kUnsure;
  const char first_digit = p[integer];
  // A fraction, if written, has no trailing zero; an integer part has no leading one, but "0".
  report_form = report_form && (!point || (fraction_digits > 0 && p[at - 1] != '0')) &&
                integer_digits > 0 && (integer_digits == 1 || first_digit != '0');
  if (at == n) {
    if (!report_form) return ValueCheck::kValid;
    // Fixed notation: six significant digits at most, the first at most four places after the
    // point.
    const bool fits = first_digit == '0'
                          ? fraction_zeros <= 3 && fraction_digits - fraction_zeros <= 6
                          : integer_digits + fraction_digits <= 6;
    return fits ? ValueCheck::kValidReportForm : ValueCheck::kValid;
  }
  if (p[at] != 'e' && p[at] != 'E') return ValueCheck::kUnsure;
  report_form = report_form && p[at] == 'e' && integer_digits == 1 && first_digit != '0' &&
                fraction_digits <= 5;
  ++at;
  const char sign = at < n && (p[at] == '+' || p[at] == '-') ? p[at] : 0;
  at += sign != 0;
  const unsigned exponent_digits = RunFrom(digits, at);
  if (exponent_digits == 0 || exponent_digits > 3 || at + exponent_digits != n) {
    return ValueCheck::kUnsure;
  }
  const int d0 = p[at] - '0';
  const int d1 = p[at + 1] - '0';
  const int d2 = p[at + 2] - '0';
  const int exponent = exponent_digits == 1   ? d0
                       : exponent_digits == 2 ? d0 * 10 + d1
                                              : d0 * 100 + d1 * 10 + d2;
  if (exponent > 250) return ValueCheck::kUnsure;
  // Scientific notation: a sign, two or three digits without a superfluous zero, and an exponent
  // that fixed notation would not take.
  report_form = report_form && sign != 0 &&
                (exponent_digits == 2 ? exponent < 100 : exponent >= 100) &&
                (sign == '-' ? exponent > 4 : exponent > 5);
  return report_form ? ValueCheck::kValidReportForm : ValueCheck::kValid;
}

}  // namespace detail

inline ValueCheck QuickValue(std::string_view text) {
  const auto n = static_cast<unsigned>(text.size());
  if (n == 0 || n > kMostQuickValue) return ValueCheck::kUnsure;
  const char* const p = text.data();
  if (n <= 16) {
    const unsigned in_text = (1u << n) - 1;
    unsigned zeros;
    const unsigned digits = DigitMask16(p, zeros) & in_text;
    return detail::QuickValueFromMasks<unsigned>(p, n, digits, zeros & in_text);
  }
  const std::uint64_t in_text = (std::uint64_t{1} << n) - 1;
  std::uint64_t zeros;
  const std::uint64_t digits = DigitMask64(p, zeros) & in_text;
  return detail::QuickValueFromMasks<std::uint64_t>(p, n, digits, zeros & in_text);
}

}  // namespace hitsweep
