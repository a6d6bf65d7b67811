// The value check: a quick look at a `value` text, in one pass over masks of its bytes, that
// tells whether it is valid and whether the report writes it as it stands (printf's %g: six
// significant digits, fixed notation for decimal exponents from -4 to 5, no trailing zeros).
// Hand-written: fast_float and std::from_chars with a std::to_chars round trip were measured in
// its place, slower (docs/performance.md).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/byte_classes.h"

namespace hitsweep {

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
