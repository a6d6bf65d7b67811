// Numbers of a hit file: the syntax of coordinates and values, read from byte ranges.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace hitsweep {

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
// a loop. Returns false for anything else, which ParseCoordinate then reads. Reads the 16 bytes
// from the word's start (an InputText has them). Hand-written: std::from_chars in its place cost
// a tenth of a whole run on one thread (docs/performance.md).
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

// ParseValue's value for the common short forms alone: an optional sign, then at most 15 digits
// with at most one decimal point among them and a digit on one side of it, no exponent. Such a
// number is read exactly as an integer and divided by a power of ten that a double holds exactly,
// so one rounding gives what ParseValue gives. Returns false, `value` unchanged, for any other
// text, which ParseValue then reads. Hand-written: ParseValue (its scan and std::from_chars) alone
// made a numeric summary of a member take twice as long (docs/performance.md).
bool QuickValue(std::string_view text, double& value);

// ParseValue for a text known to be a valid, finite value (as the reader checked it), without
// checking its form again. False when from_chars does not read it whole.
bool ReadCheckedValue(std::string_view text, double& value);

// True when the value can be read and is finite; cheaper than ParseValue for ordinary numbers.
bool IsFiniteValue(const DecimalParts& parts, std::string_view text);

// True when `text` is a valid, finite `value` (as the hit format has it).
bool IsNumberValue(std::string_view text);

// The number that a value text stands for, when it is one (IsNumberValue): as ReadCheckedValue
// reads it, quickly for what the hit format's reader checked. False for any other text ("." or a
// word that a text format holds as a score), whose value is then left out of a cluster's range.
bool ReadNumberValue(std::string_view text, double& value);

}  // namespace hitsweep
