// The hit record and the forms of its fields in a hit file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hitsweep {

// One record of the hit file, kept compact because a run holds hundreds of millions of them.
// The texts stay where they were read: `name_at` is the offset of the record's first byte in the
// input text, and the record's `value` text starts `value_gap` bytes after it. The sequence and
// the orientation are the same for every hit of a group, so the group holds them, not the hit.
struct Hit {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t name_at : 40 = 0;    // offset of `name` in the input text (inputs up to 1 TiB)
  std::uint64_t value_gap : 24 = 0;  // `value` starts this far after `name`; kFarValue: look it up

  // Records whose value lies further than this from their name are rare enough to be re-scanned.
  static constexpr std::uint64_t kFarValue = (std::uint64_t{1} << 24) - 1;
  static constexpr std::uint64_t kMaxInput = std::uint64_t{1} << 40;

  // Hits are ordered by `start` alone; hits with equal `start` are equivalent.
  friend bool operator<(const Hit& a, const Hit& b) { return a.start < b.start; }
};
static_assert(sizeof(Hit) == 24, "a hit is three words");

// Whitespace of the hit file: space, tab, line feed, vertical tab, form feed and carriage return.
// Every other byte, NUL and bytes above 127 included, belongs to a word.
inline constexpr bool IsSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the word that starts at `p`. The text must hold a whitespace byte after the word
// (the input text ends with one), so the scan needs no bound.
inline std::size_t WordLength(const char* p) {
  const char* q = p;
  while (!IsSpace(static_cast<unsigned char>(*q))) ++q;
  return static_cast<std::size_t>(q - p);
}

enum class FieldStatus { kOk, kMalformed, kOutOfRange };

// `start` and `end`: one or more ASCII digits whose value fits in 64 bits. Leading zeros are
// allowed. On kMalformed or kOutOfRange `value` is left unchanged.
FieldStatus ParseCoordinate(std::string_view text, std::uint64_t& value);

// The parts of a decimal number that the report needs, read from its text without converting it
// to binary: its sign, its significant digits and the decimal exponent of the first of them.
struct DecimalParts {
  bool negative = false;
  bool zero = true;             // every digit is 0
  std::int64_t exponent = 0;    // the number is 0.d1d2d3... times 10^(exponent + 1)
  std::int64_t digit_count = 0; // significant digits up to the last non-zero one
  char digits[7] = {};          // the first of them (only the first seven are kept)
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
