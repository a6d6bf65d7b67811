#include "hits/number_format.h"

#include <cstring>

#include "hits/numbers.h"

namespace hitsweep {

namespace {

char* WriteExponent(std::int64_t exponent, char* out) {
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const std::uint64_t magnitude =
      exponent < 0 ? static_cast<std::uint64_t>(-exponent) : static_cast<std::uint64_t>(exponent);
  if (magnitude < 10) *out++ = '0';
  return FormatUnsigned(magnitude, out);
}

// %g of a number whose significant digits are exactly `parts.digits[0, digit_count)`.
char* FormatShortDecimal(const DecimalParts& parts, char* out) {
  if (parts.negative) *out++ = '-';
  if (parts.zero) {
    *out++ = '0';
    return out;
  }
  const std::int64_t count = parts.digit_count;
  const std::int64_t exponent = parts.exponent;
  if (exponent < -4 || exponent >= 6) {
    *out++ = parts.digits[0];
    if (count > 1) {
      *out++ = '.';
      std::memcpy(out, parts.digits + 1, static_cast<std::size_t>(count - 1));
      out += count - 1;
    }
    return WriteExponent(exponent, out);
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (std::int64_t i = exponent + 1; i < 0; ++i) *out++ = '0';
    std::memcpy(out, parts.digits, static_cast<std::size_t>(count));
    return out + count;
  }
  // Digits before the point, padded with zeros, then the rest after it.
  for (std::int64_t i = 0; i <= exponent; ++i) *out++ = i < count ? parts.digits[i] : '0';
  if (count > exponent + 1) {
    *out++ = '.';
    const auto rest = static_cast<std::size_t>(count - exponent - 1);
    std::memcpy(out, parts.digits + exponent + 1, rest);
    out += rest;
  }
  return out;
}

}  // namespace

char* FormatValue(std::string_view text, char* out) {
  DecimalParts parts;
  // Six digits or fewer come out of %.6g unchanged as long as the double holds them with room to
  // spare, which it does everywhere but among the subnormals and next to the overflow.
  if (ScanDecimal(text, parts) &&
      (parts.zero || (parts.digit_count <= 6 && parts.exponent > -300 && parts.exponent < 300))) {
    return FormatShortDecimal(parts, out);
  }
  double value = 0;
  if (ParseValue(text, value) != FieldStatus::kOk) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  return FormatDouble(value, out);
}

}  // namespace hitsweep
