#include "hit.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace hitsweep {

FieldStatus ParseCoordinate(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return FieldStatus::kMalformed;
  std::uint64_t v = 0;
  bool overflow = false;
  for (const char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return FieldStatus::kMalformed;
    // Keep scanning after an overflow so that "99999999999999999999x" is reported as malformed.
    if (v > (UINT64_MAX - digit) / 10) overflow = true;
    v = v * 10 + digit;
  }
  if (overflow) return FieldStatus::kOutOfRange;
  value = v;
  return FieldStatus::kOk;
}

namespace {

bool IsDigit(char c) { return static_cast<unsigned>(c - '0') <= 9; }

// Saturates well beyond any exponent a double can express, so that absurd exponent texts
// cannot overflow the arithmetic below.
constexpr std::int64_t kExponentLimit = std::int64_t{1} << 40;

}  // namespace

bool ScanDecimal(std::string_view text, DecimalParts& parts) {
  parts = DecimalParts{};
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && (*p == '+' || *p == '-')) {
    parts.negative = *p == '-';
    ++p;
  }
  // Position, counted in digits from the start of the mantissa, of the decimal point.
  std::int64_t point = -1;
  std::int64_t mantissa_digits = 0;
  std::int64_t first_nonzero = -1;  // index among the mantissa digits
  std::int64_t last_nonzero = -1;
  for (; p != end; ++p) {
    if (IsDigit(*p)) {
      if (*p != '0') {
        if (first_nonzero < 0) first_nonzero = mantissa_digits;
        last_nonzero = mantissa_digits;
        const std::int64_t significant = mantissa_digits - first_nonzero;
        if (significant < 7) parts.digits[significant] = *p;
      } else if (first_nonzero >= 0) {
        const std::int64_t significant = mantissa_digits - first_nonzero;
        if (significant < 7) parts.digits[significant] = '0';
      }
      ++mantissa_digits;
    } else if (*p == '.' && point < 0) {
      point = mantissa_digits;
    } else {
      break;
    }
  }
  if (mantissa_digits == 0) return false;
  if (point < 0) point = mantissa_digits;

  std::int64_t exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
      exponent_negative = *p == '-';
      ++p;
    }
    if (p == end || !IsDigit(*p)) return false;
    for (; p != end && IsDigit(*p); ++p) {
      if (exponent < kExponentLimit) exponent = exponent * 10 + (*p - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (p != end) return false;

  if (first_nonzero < 0) return true;  // zero, of either sign
  parts.zero = false;
  parts.digit_count = last_nonzero - first_nonzero + 1;
  // The first significant digit stands at 10^(point - first_nonzero - 1) before the exponent.
  parts.exponent = point - first_nonzero - 1 + exponent;
  return true;
}

bool IsReportForm(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && *p == '-') ++p;
  if (p == end) return false;
  if (*p == '0') {
    // "0", or a fraction whose first significant digit lies at most four places after the point.
    if (++p == end) return true;
    if (*p != '.') return false;
    ++p;
    int zeros = 0;
    for (; p != end && *p == '0'; ++p) ++zeros;
    int digits = 0;
    for (; p != end && IsDigit(*p); ++p) ++digits;
    return p == end && zeros <= 3 && digits >= 1 && digits <= 6 && p[-1] != '0';
  }
  if (*p < '1' || *p > '9') return false;
  int integer_digits = 0;
  for (; p != end && IsDigit(*p); ++p) ++integer_digits;
  int fraction_digits = 0;
  if (p != end && *p == '.') {
    for (++p; p != end && IsDigit(*p); ++p) ++fraction_digits;
    if (fraction_digits == 0 || p[-1] == '0') return false;
  }
  if (p == end) return integer_digits + fraction_digits <= 6;
  // Scientific: one digit before the point, an exponent outside -4..5 with a sign and two or
  // three digits, no superfluous zero.
  if (integer_digits != 1 || fraction_digits > 5 || *p != 'e') return false;
  if (++p == end || (*p != '+' && *p != '-')) return false;
  const bool negative = *p == '-';
  ++p;
  const auto exponent_digits = end - p;
  if (exponent_digits < 2 || exponent_digits > 3) return false;
  int exponent = 0;
  for (; p != end; ++p) {
    if (!IsDigit(*p)) return false;
    exponent = exponent * 10 + (*p - '0');
  }
  if (exponent_digits == 3 && exponent < 100) return false;
  return exponent < 300 && (negative ? exponent > 4 : exponent > 5);
}

bool IsFiniteValue(const DecimalParts& parts, std::string_view text) {
  // Everything of magnitude between 1e-300 and 1e300 is a normal double; only the edges of the
  // range need the exact conversion.
  if (parts.zero || (parts.exponent > -300 && parts.exponent < 300)) return true;
  double ignored = 0;
  return ParseValue(text, ignored) == FieldStatus::kOk;
}

FieldStatus ParseValue(std::string_view text, double& value) {
  DecimalParts parts;
  if (!ScanDecimal(text, parts)) return FieldStatus::kMalformed;
  // from_chars takes no leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    if (parts.exponent > 0) return FieldStatus::kOutOfRange;
    // Too small for even the smallest subnormal: the nearest double is a zero of that sign.
    value = parts.negative ? -0.0 : 0.0;
    return FieldStatus::kOk;
  }
  if (ec != std::errc{} || ptr != text.data() + text.size()) return FieldStatus::kMalformed;
  if (!std::isfinite(v)) return FieldStatus::kOutOfRange;
  value = v;
  return FieldStatus::kOk;
}

}  // namespace hitsweep
