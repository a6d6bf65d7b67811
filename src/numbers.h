// Numbers of a hit file: the syntax of coordinates and values, read from byte ranges.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace hitsweep {

enum class FieldStatus { kOk, kMalformed, kOutOfRange };

// `start` and `end`: one or more ASCII digits whose value fits in 64 bits, as std::from_chars
// reads them. Leading zeros are allowed. On kMalformed or kOutOfRange `value` is left unchanged.
inline FieldStatus ParseCoordinate(std::string_view text, std::uint64_t& value) {
  const char* const end = text.data() + text.size();
  std::uint64_t read = 0;
  const auto [stop, status] = std::from_chars(text.data(), end, read);
  // from_chars reads every digit of a number too large, so "99999999999999999999x" is malformed.
  if (stop != end || text.empty()) return FieldStatus::kMalformed;
  if (status == std::errc::result_out_of_range) return FieldStatus::kOutOfRange;
  value = read;
  return FieldStatus::kOk;
}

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

// True when the value can be read and is finite; cheaper than ParseValue for ordinary numbers.
bool IsFiniteValue(const DecimalParts& parts, std::string_view text);

}  // namespace hitsweep
