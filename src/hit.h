// The hit record and the forms of its fields in a hit file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hitsweep {

// One record of the hit file, kept compact because a run holds hundreds of millions of them.
// The texts stay where they were read: `name_at` is the offset of the record's first byte (its
// `name`) in the input text, and the record's other texts (`value` among them) follow it there.
// The sequence and the orientation are the same for every hit of a group, so the group holds
// them, not the hit.
struct Hit {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t name_at : 40 = 0;  // inputs up to 1 TiB
  // Nonzero only when the record is written the way the report writes it (fields separated by
  // single tabs, coordinates without leading zeros, the value in its report form): then the
  // report line can be assembled from the record's bytes. `value` starts `value_gap` bytes after
  // `name` and is `value_length` bytes long.
  std::uint64_t value_gap : 20 = 0;
  std::uint64_t value_length : 4 = 0;

  static constexpr std::uint64_t kMaxInput = std::uint64_t{1} << 40;
  // Longer records take the general path, so that a line assembled whole always fits the
  // report's buffer.
  static constexpr std::uint64_t kMaxValueGap = (std::uint64_t{1} << 16) - 1;
  static constexpr std::uint64_t kMaxValueLength = 15;

  // Hits are ordered by `start` alone; hits with equal `start` are equivalent.
  friend bool operator<(const Hit& a, const Hit& b) { return a.start < b.start; }
};
static_assert(sizeof(Hit) == 24, "a hit is three words");

// Whitespace of the hit file: space, tab, line feed, vertical tab, form feed and carriage return.
// Every other byte, NUL and bytes above 127 included, belongs to a word.
inline constexpr bool IsSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

#if defined(__SSE2__)
// Bit i is set when byte i of the 16 at `p` is whitespace.
inline unsigned SpaceMask16(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8('\r' - '\t')), shifted);
  const __m128i blank = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, blank)));
}
#endif

// Length of the word that starts at `p`. The text must hold a whitespace byte after the word and
// 16 readable bytes after that (an InputText does), so the scan needs no bound.
inline std::size_t WordLength(const char* p) {
#if defined(__SSE2__)
  for (std::size_t n = 0;; n += 16) {
    const unsigned mask = SpaceMask16(p + n);
    if (mask != 0) return n + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#else
  const char* q = p;
  while (!IsSpace(static_cast<unsigned char>(*q))) ++q;
  return static_cast<std::size_t>(q - p);
#endif
}

// The first byte at or after `p` that is not whitespace. The text must hold a non-whitespace byte
// after it and 16 readable bytes after that (an InputText does).
inline const char* SkipSpace(const char* p) {
  if (!IsSpace(static_cast<unsigned char>(*p))) return p;
  ++p;
  if (!IsSpace(static_cast<unsigned char>(*p))) return p;
#if defined(__SSE2__)
  for (;; p += 16) {
    const unsigned mask = ~SpaceMask16(p) & 0xffffu;
    if (mask != 0) return p + __builtin_ctz(mask);
  }
#else
  while (IsSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
#endif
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

// A quick look at a `value` text, in one pass, for the common short forms.
enum class ValueCheck {
  kUnsure,          // neither a short decimal with a small exponent nor surely invalid: look closer
  kValid,           // a valid, finite value
  kValidReportForm  // valid, and written exactly as the report writes it
};
// kValid and kValidReportForm are only given for texts of at most 40 bytes whose exponent, if
// any, has at most three digits and is at most 250: their magnitude lies within 1e-290..1e290.
ValueCheck QuickValue(std::string_view text);

// True when `text` is exactly what the report writes for the number it stands for, and that number
// is zero or has a magnitude between 1e-250 and 1e250: "2", "-0", "0.25", "1317.1", "2.9e-151",
// but not "2.0", "+2", "1e6", "0.00001" or "1.2345678".
inline bool IsReportForm(std::string_view text) {
  return QuickValue(text) == ValueCheck::kValidReportForm;
}

// True when the value can be read and is finite; cheaper than ParseValue for ordinary numbers.
bool IsFiniteValue(const DecimalParts& parts, std::string_view text);

}  // namespace hitsweep
