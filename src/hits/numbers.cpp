#include "hits/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/byte_classes.h"

namespace hitsweep {

namespace {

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
    if (IsDigit(static_cast<unsigned char>(*p))) {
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
    if (p == end || !IsDigit(static_cast<unsigned char>(*p))) return false;
    for (; p != end && IsDigit(static_cast<unsigned char>(*p)); ++p) {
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

bool IsFiniteValue(const DecimalParts& parts, std::string_view text) {
  // Everything of magnitude between 1e-300 and 1e300 is a normal double; only the edges of the
  // range need the exact conversion.
  if (parts.zero || (parts.exponent > -300 && parts.exponent < 300)) return true;
  double ignored = 0;
  return ParseValue(text, ignored) == FieldStatus::kOk;
}

bool IsNumberValue(std::string_view text) {
  DecimalParts parts;
  return ScanDecimal(text, parts) && IsFiniteValue(parts, text);
}

bool ReadNumberValue(std::string_view text, double& value) {
  // from_chars also reads "inf", "nan" and numbers past a double's range (as zero here): those
  // are not values of the hit format.
  if (!ReadCheckedValue(text, value) || !std::isfinite(value)) return false;
  return value != 0 || IsNumberValue(text);
}

bool ReadCheckedValue(std::string_view text, double& value) {
  const bool negative = !text.empty() && text.front() == '-';
  // from_chars takes no leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return false;
  // Too small for even the smallest subnormal: the nearest double is a zero of that sign.
  if (ec == std::errc::result_out_of_range) value = negative ? -0.0 : 0.0;
  return true;
}

bool QuickValue(std::string_view text, double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  std::uint64_t digits = 0;
  int digit_count = 0;
  const char* point = nullptr;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit < 10) {
      digits = digits * 10 + digit;
      ++digit_count;
    } else if (*p == '.' && point == nullptr) {
      point = p;
    } else {
      return false;
    }
  }
  if (digit_count == 0 || digit_count > 15) return false;
  const auto fraction_digits = point == nullptr ? 0 : static_cast<int>(end - point - 1);
  // Both operands are exact, so the quotient is the correctly rounded value of the text.
  const double magnitude = static_cast<double>(digits) / kPowersOfTen[fraction_digits];
  value = negative ? -magnitude : magnitude;
  return true;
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
