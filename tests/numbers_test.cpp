// The forms of the numeric fields, the quick value check, and the number forms of the output.
#include "hits/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/byte_classes.h"
#include "hits/number_format.h"
#include "hits/value_check.h"

namespace hitsweep {
namespace {

// The form is judged before the range: twenty nines are out of range, but with an "x" after them
// they are malformed. Leading zeros do not count toward the range, so a long run of them before
// UINT64_MAX is still read, while UINT64_MAX + 1 is refused.
TEST(ParseCoordinate, Table) {
  struct Case {
    const char* text;
    FieldStatus status;
    std::uint64_t value;
  };
  // clang-format off
  const Case cases[] = {
      {"0", FieldStatus::kOk, 0},
      {"123", FieldStatus::kOk, 123},
      {"007", FieldStatus::kOk, 7},
      {"18446744073709551615", FieldStatus::kOk, UINT64_MAX},
      {"000000000000000000000018446744073709551615", FieldStatus::kOk, UINT64_MAX},
      {"18446744073709551616", FieldStatus::kOutOfRange, 0},
      {"99999999999999999999", FieldStatus::kOutOfRange, 0},
      {"99999999999999999999x", FieldStatus::kMalformed, 0},
      {"", FieldStatus::kMalformed, 0},
      {"-5", FieldStatus::kMalformed, 0},
      {"+5", FieldStatus::kMalformed, 0},
      {"12abc", FieldStatus::kMalformed, 0},
      {"1.0", FieldStatus::kMalformed, 0},
      {"1e3", FieldStatus::kMalformed, 0},
      {"0x10", FieldStatus::kMalformed, 0},
      {"\xd9\xa3", FieldStatus::kMalformed, 0},  // an Arabic-Indic digit is not an ASCII digit
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at the 0 that the refused cases expect, so a refused text that left part of its
    // number behind would fail the second check.
    std::uint64_t value = 0;
    EXPECT_EQ(ParseCoordinate(c.text, value), c.status);
    EXPECT_EQ(value, c.value);
  }
}

// The quick reading of a coordinate, held to std::from_chars (ParseCoordinate): it reads every
// text of 1 to 16 digits, to the same value, and refuses everything else.
TEST(QuickCoordinate, AgreesWithTheCarefulReading) {
  // A fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937_64 random(13);
  // The slash is the byte just before '0', where a digit test that is off by one would slip. The
  // array's closing NUL is left out of the draw below by the - 1.
  const char alphabet[] = "00123456789x /";
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // Lengths from 0 to 20 lie on both sides of the quick reading's limit of 16, and 20 digits can
    // pass UINT64_MAX.
    const int length = static_cast<int>(random() % 21);
    for (int c = 0; c < length; ++c) {
      // Only one character in eight comes from the alphabet, so that enough of the longer texts
      // stay pure digits.
      text += random() % 8 == 0 ? alphabet[random() % (sizeof alphabet - 1)]
                                : static_cast<char>('0' + random() % 10);
    }
    SCOPED_TRACE(text);
    // Gives the quick reading 16 bytes to load past the end. They are digits on purpose: one of
    // them taken as part of the text would change the value or the length.
    const std::string padded = text + std::string(16, '7');
    std::uint64_t quick = 0;
    std::uint64_t careful = 0;
    const bool read = QuickCoordinate(std::string_view(padded.data(), text.size()), quick);
    const FieldStatus status = ParseCoordinate(text, careful);
    // A number of 17 digits is fine for ParseCoordinate but must be refused here, so the two
    // answers differ by design above 16.
    ASSERT_EQ(read, status == FieldStatus::kOk && !text.empty() && text.size() <= 16);
    if (read) {
      ASSERT_EQ(quick, careful);
    }
  }
}

// Too large and too small are treated differently: 1e309 is out of range, while 1e-400 is accepted
// as a zero that keeps its sign. An exponent may have more digits than an integer holds, so zeros
// in front of the 3 still give 1000, and one of twenty-one nines is out of range rather than
// malformed.
TEST(ParseValue, Table) {
  struct Case {
    const char* text;
    FieldStatus status;
    double value;
  };
  // clang-format off
  const Case cases[] = {
      {"1.5", FieldStatus::kOk, 1.5},
      {"+2", FieldStatus::kOk, 2},
      {"-0.25", FieldStatus::kOk, -0.25},
      {".5", FieldStatus::kOk, 0.5},
      {"5.", FieldStatus::kOk, 5},
      {"2.9e-151", FieldStatus::kOk, 2.9e-151},
      {"1E+3", FieldStatus::kOk, 1000},
      {"1e0000000000000000000000003", FieldStatus::kOk, 1000},
      {"1.7976931348623157e308", FieldStatus::kOk, 1.7976931348623157e308},
      {"4.9e-324", FieldStatus::kOk, 4.9e-324},
      {"1e-400", FieldStatus::kOk, 0.0},
      {"-1e-400", FieldStatus::kOk, -0.0},
      {"0e999999", FieldStatus::kOk, 0.0},
      {"1e309", FieldStatus::kOutOfRange, 0},
      {"1e999", FieldStatus::kOutOfRange, 0},
      {"-1e999999999999999999999", FieldStatus::kOutOfRange, 0},
      {"", FieldStatus::kMalformed, 0},
      {".", FieldStatus::kMalformed, 0},
      {"-", FieldStatus::kMalformed, 0},
      {"1,5", FieldStatus::kMalformed, 0},
      {"1.5.2", FieldStatus::kMalformed, 0},
      {"nan", FieldStatus::kMalformed, 0},
      {"inf", FieldStatus::kMalformed, 0},
      {"-Infinity", FieldStatus::kMalformed, 0},
      {"0x10", FieldStatus::kMalformed, 0},
      {"1e", FieldStatus::kMalformed, 0},
      {"1e+", FieldStatus::kMalformed, 0},
      {"e5", FieldStatus::kMalformed, 0},
      {"++1", FieldStatus::kMalformed, 0},
      {"1d5", FieldStatus::kMalformed, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = 0;
    EXPECT_EQ(ParseValue(c.text, value), c.status);
    if (c.status == FieldStatus::kOk) {
      // The parser must give the very double that the compiler reads from the literal, with no
      // tolerance.
      EXPECT_EQ(value, c.value);
      // -0.0 == 0.0 holds, so the line above cannot tell "-1e-400" from "1e-400". The sign bit
      // can.
      EXPECT_EQ(std::signbit(value), std::signbit(c.value));
      // The reading of a checked value, without the checks, gives the same.
      double checked = 1;
      // ReadCheckedValue expects a text that ParseValue has accepted, hence the condition around
      // it. Its result starts at 1, so a value that was never written shows even for the zero
      // cases.
      ASSERT_TRUE(ReadCheckedValue(c.text, checked));
      // Comparing the bits also tells the two zeros apart.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(checked), std::bit_cast<std::uint64_t>(value));
    }
  }
}

// A digit count goes wrong at powers of ten, so the table has numbers on both sides of several of
// them, such as 99 and 100. Zero has one digit, though a count by repeated division would give
// none.
TEST(DigitCount, Table) {
  const std::uint64_t cases[] = {0,
                                 7,
                                 9,
                                 10,
                                 99,
                                 100,
                                 101,
                                 12345,
                                 12345678,
                                 99999999,
                                 100000000,
                                 999999999,
                                 1000000000,
                                 9999999999999999u,
                                 10000000000000000u,
                                 9999999999999999999u,
                                 10000000000000000000u,
                                 UINT64_MAX};
  for (const std::uint64_t number : cases) {
    EXPECT_EQ(DigitCount(number), std::to_string(number).size()) << number;
  }
  // Every width, at random.
  std::mt19937_64 random(5);
  for (int i = 0; i < 100000; ++i) {
    // A plain 64-bit draw mostly has 19 or 20 digits. Shifting it right by 0 to 63 bits spreads
    // the draws over the short widths as well.
    const std::uint64_t number = random() >> (random() % 64);
    ASSERT_EQ(DigitCount(number), std::to_string(number).size()) << number;
  }
}

// FormatDouble returns the number of bytes it wrote. That length bounds the string, so no closing
// NUL is relied on.
std::string Format(double value) {
  char buffer[kMaxValueText];
  return std::string(buffer, FormatDouble(value, buffer));
}

// Goes from the field's text straight to the shown text, where Format starts from a double. The
// tests below hold the two to the same result.
std::string FormatText(const std::string& text) {
  char buffer[kMaxValueText];
  return std::string(buffer, FormatValue(text, buffer));
}

std::string Printf(double value) {
  char buffer[64];
  // %g is the reference form: six significant digits, no trailing zeros, and an exponent where the
  // number is below 1e-4 or, once rounded, at least 1e6.
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// Rounding can change the notation. 999999.5 lies halfway between two six-digit numbers, goes to
// the even one, 1000000, and so is shown as 1e+06, while 999999 stays as it is.
TEST(FormatValue, Table) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // clang-format off
  const Case cases[] = {
      {"2", "2"},
      {"1.5", "1.5"},
      {"0.333333333333", "0.333333"},
      {"123.4567", "123.457"},
      {"1000000", "1e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"-3.25", "-3.25"},
      {"-0", "-0"},
      {"-0.000", "-0"},
      {"0.0", "0"},
      {"+7", "7"},
      {"999999", "999999"},
      {"9999995", "1e+07"},
      {"999999.5", "1e+06"},
      {"123456.5", "123456"},  // a tie rounds to even, as printf does
      {"2.9e-151", "2.9e-151"},
      {"1317.1", "1317.1"},
      {"1.00000", "1"},
      {"100", "100"},
      {"120000", "120000"},
      {"1200000", "1.2e+06"},
      {"0.00012345", "0.00012345"},
      {"0.000123456789", "0.000123457"},
      {"1e100", "1e+100"},
      {"-1.5e-300", "-1.5e-300"},
      {"1.7976931348623157e308", "1.79769e+308"},
      {"4.9e-324", "4.94066e-324"},
      {"2.2250738585072014e-308", "2.22507e-308"},
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"00001.2300e2", "123"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Checks the way from the text. The same case then goes through ParseValue and Format, so that
    // both ways must give the one expected form.
    EXPECT_EQ(FormatText(c.text), c.shown);
    double value = 0;
    ASSERT_EQ(ParseValue(c.text, value), FieldStatus::kOk);
    EXPECT_EQ(Format(value), c.shown);
  }
}

// The digit-level path and the conversion path must agree with printf on anything the reader
// accepts; random texts reach the corners (exponent edges, digit counts around six, ties).
TEST(FormatValue, AgreesWithPrintfOnRandomTexts) {
  // The fixed seed repeats the same texts in each run.
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (random() % 4 == 0) text += '-';
    // Zero to eight digits on either side of the point put many texts just below, at and above the
    // six digits that are shown.
    const int int_digits = static_cast<int>(random() % 9);
    const int frac_digits = static_cast<int>(random() % 9);
    for (int d = 0; d < int_digits; ++d) text += static_cast<char>('0' + random() % 10);
    if (frac_digits > 0 || int_digits == 0) {
      text += '.';
      // With no digit before the point at least one is written after it, since a lone "." is
      // malformed.
      for (int d = 0; d < frac_digits || (int_digits == 0 && d == 0); ++d) {
        text += static_cast<char>('0' + random() % 10);
      }
    }
    if (random() % 2 == 0) {
      text += 'e';
      // Exponents from -350 to 349 pass both ends of a double's range, so texts that round to zero
      // and texts that overflow turn up.
      text += std::to_string(static_cast<int>(random() % 700) - 350);
    }
    double value = 0;
    // The texts built here are well formed, so what is skipped are numbers too large for a double,
    // which have no shown form.
    if (ParseValue(text, value) != FieldStatus::kOk) continue;
    SCOPED_TRACE(text);
    ASSERT_EQ(FormatText(text), Printf(value));
  }
}

TEST(FormatDouble, AgreesWithPrintfOnRandomDoubles) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    // Random bits rather than random numbers reach very large, very small and negative doubles
    // alike.
    std::uint64_t bits = random();
    double value;
    // Copying the bytes is the defined way to view the bits as a double. A pointer cast would
    // break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    // NaN and infinity are left out, since ParseValue yields neither.
    if (!std::isfinite(value)) continue;
    // Traces the bits, which name the double exactly where a printed decimal could be rounded.
    SCOPED_TRACE(bits);
    ASSERT_EQ(Format(value), Printf(value));
  }
}

}  // namespace
}  // namespace hitsweep

namespace hitsweep {
namespace {

// QuickValue of `text`, read from a buffer with room after it as the input has.
ValueCheck QuickValueOf(const std::string& text) {
  // The 64 bytes that follow are nines, so a check that let bytes past the end count would see a
  // longer number and answer differently.
  const std::string padded = text + std::string(64, '9');
  return QuickValue(std::string_view(padded.data(), text.size()));
}

// The strongest answer means that the text is already what %g would write, so it could be shown
// unchanged. "1e+05" is valid but %g writes 100000, and "123.4567" has a seventh digit. kUnsure is
// no verdict: it covers malformed texts such as "1.2.3" and also valid ones such as "1e-251",
// whose exponent is past the limit of 250.
TEST(QuickValue, Table) {
  constexpr ValueCheck kForm = ValueCheck::kValidReportForm;
  constexpr ValueCheck kValid = ValueCheck::kValid;
  constexpr ValueCheck kUnsure = ValueCheck::kUnsure;
  struct Case {
    const char* text;
    ValueCheck check;
  };
  // clang-format off
  const Case cases[] = {
      {"0", kForm},         {"-0", kForm},        {"2", kForm},         {"999999", kForm},
      {"1000000", kValid},  {"0.25", kForm},      {"-3.5", kForm},      {"1317.1", kForm},
      {"123.457", kForm},   {"123.4567", kValid}, {"0.0001", kForm},    {"0.00001", kValid},
      {"0.000123456", kForm}, {"0.0001234567", kValid}, {"2.9e-151", kForm}, {"1e+06", kForm},
      {"1e+05", kValid},    {"1e-05", kForm},     {"1e-04", kValid},    {"1e-5", kValid},
      {"1e-005", kValid},   {"1e+100", kForm},    {"1.5e-250", kForm},  {"1e-251", kUnsure},
      {"1e-300", kUnsure},  {"1e1000", kUnsure},  {"1.23457e+10", kForm}, {"1.234567e+10", kValid},
      {"12e+10", kValid},   {"1.0e+10", kValid},  {"2.0", kValid},      {"+2", kValid},
      {"02", kValid},       {"0.0", kValid},      {".5", kValid},       {"5.", kValid},
      {"1E+06", kValid},    {"", kUnsure},        {"-", kUnsure},       {"0.10", kValid},
      {"1e", kUnsure},      {"x", kUnsure},       {"1.2.3", kUnsure},   {"inf", kUnsure},
      {"0x10", kUnsure},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuickValueOf(c.text), c.check);
  }
}

// Held to the careful reading of the value and to printf: a text the quick check judges is valid,
// and in report form exactly when printf's %g writes its number back as it stands; every valid
// text of at most 40 bytes whose exponent (if any) has at most three digits and is at most 250 is
// judged.
TEST(QuickValue, AgreesWithTheCarefulReadingAndPrintf) {
  std::mt19937_64 random(11);
  // The extra zeros make leading and trailing zeros frequent, which is where a valid text and its
  // report form part.
  const char alphabet[] = "0000123456789.eE-+x ";
  // Counts the texts that got a verdict. Together with the count below it shows at the end that
  // the loop tested something.
  int judged = 0;
  int in_form = 0;
  // Appends 0 to `most` digits. A third of the digits are forced to zero, again to get zeros at
  // the ends of a number.
  const auto digits = [&random](std::string& text, std::uint64_t most) {
    for (std::uint64_t n = random() % (most + 1); n > 0; --n) {
      text += static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10));
    }
  };
  for (int i = 0; i < 400000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      // Any bytes of the alphabet.
      const int length = 1 + static_cast<int>(random() % 44);
      // Such texts are mostly malformed, which tests that the quick check does not accept too
      // much.
      for (int c = 0; c < length; ++c) text += alphabet[random() % (sizeof alphabet - 1)];
    } else {
      // Number-like texts: near the edges of fixed and scientific notation.
      if (random() % 4 == 0) text += "+-"[random() % 2];
      // Up to seven digits before the point and eight after it lie around the six significant
      // digits and the change of notation.
      digits(text, 7);
      if (random() % 2 == 0) text += '.';
      digits(text, 8);
      if (random() % 2 == 0) {
        // The comparison serves as an index: 0 picks 'e' and 1 picks 'E', which comes up one time
        // in eight.
        text += "eE"[random() % 8 == 0];
        if (random() % 4 != 0) text += "+-"[random() % 2];
        // This may add no digit at all, which leaves a malformed text such as "1e".
        digits(text, 3);
      }
    }
    SCOPED_TRACE(text);
    double value = 0;
    const bool valid = ParseValue(text, value) == FieldStatus::kOk;
    const ValueCheck check = QuickValueOf(text);
    // Being unsure is allowed only where the text is invalid or outside the range the check
    // promises to judge. Otherwise a check that never decided would pass.
    if (check == ValueCheck::kUnsure) {
      const std::size_t e = text.find_first_of("eE");
      // A text without an exponent counts as having the exponent 0, which is inside the range.
      std::string exponent = e == std::string::npos ? "0" : text.substr(e + 1);
      // The sign is dropped so that only the digits are counted and -251 is compared by its size.
      if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
      // "1e-251" has three exponent digits, but 251 is above 250, so the check may decline it.
      // "1.5e-250" must be judged.
      const bool in_domain =
          text.size() <= 40 && exponent.size() <= 3 && std::atoi(exponent.c_str()) <= 250;
      ASSERT_FALSE(valid && in_domain);
      continue;
    }
    // From here on the quick check gave a verdict, and both verdicts claim that the text is valid.
    ASSERT_TRUE(valid);
    ++judged;
    char printed[64];
    std::snprintf(printed, sizeof printed, "%g", value);
    // Holds in both directions: a text marked as report form must equal printf's output, and one
    // that equals it must be marked.
    ASSERT_EQ(check == ValueCheck::kValidReportForm, text == printed);
    in_form += text == printed;
  }
  // The alphabet reaches both answers often enough to matter.
  EXPECT_GT(judged, 20000);
  // Without this a run with hardly any text in report form would pass and leave that half of the
  // comparison untested.
  EXPECT_GT(in_form, 1000);
}

}  // namespace
}  // namespace hitsweep

namespace hitsweep {
namespace {

// The masks agree with the byte-by-byte definitions, for every byte value in every position.
TEST(ByteClasses, MasksMatchTheDefinitionsForEveryByte) {
  // Four starting points give four different fillings. As 37 is odd, the 64 bytes of a filling
  // differ from one another.
  for (int first = 0; first < 256; first += 64) {
    char block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<char>((first + i * 37) % 256);
    for (int value = 0; value < 256; ++value) {
      // The byte stays in the block afterwards, so the filling is gradually replaced: after value
      // 63 the block holds 0 to 63 in order, after 127 it holds 64 to 127.
      block[value % 64] = static_cast<char>(value);
      const BlockMasks masks = ClassifyBlock64(block);
      for (int i = 0; i < 64; ++i) {
        // Where char is signed, bytes from 0x80 on would be negative. The cast keeps them as 128
        // to 255 for the class tests and the message.
        const auto c = static_cast<unsigned char>(block[i]);
        ASSERT_EQ((masks.space >> i) & 1, IsSpace(c) ? 1u : 0u) << "byte " << int{c};
        ASSERT_EQ((masks.tab >> i) & 1, c == '\t' ? 1u : 0u) << "byte " << int{c};
      }
      // Steps over the four runs of 16 bytes in the block, for the functions that take 16 at a
      // time.
      for (int half = 0; half < 64; half += 16) {
        unsigned zeros = 0;
        // One call gives two masks: the digits as its result and the '0' bytes through `zeros`.
        const unsigned digits = DigitMask16(block + half, zeros);
        // Bit i of a mask belongs to byte i, so the 16-byte mask must equal the 16 bits of the
        // large mask that start at the same offset.
        ASSERT_EQ(SpaceMask16(block + half), (masks.space >> half) & 0xffffu);
        for (int i = 0; i < 16; ++i) {
          const auto c = static_cast<unsigned char>(block[half + i]);
          ASSERT_EQ((digits >> i) & 1, IsDigit(c) ? 1u : 0u) << "byte " << int{c};
          ASSERT_EQ((zeros >> i) & 1, c == '0' ? 1u : 0u) << "byte " << int{c};
        }
      }
    }
  }
}

// The quick reading of short numbers gives ParseValue's double to the bit, and leaves every
// other text to it: edge forms, then random texts of digits, signs, points and exponents.
TEST(QuickValue, SameBitsAsParseValueOrDeclines) {
  // Runs both readings on one text and returns whether the quick one took it, so the callers can
  // check or count that.
  const auto check = [](const std::string& text) {
    // A marker that shows whether a declined text touched the result. A caller can then go on to
    // ParseValue with its variable as it was.
    double quick = 12345;
    const bool read = QuickValue(text, quick);
    double careful = 0;
    const FieldStatus status = ParseValue(text, careful);
    if (!read) {
      EXPECT_EQ(quick, 12345) << text;  // left unchanged
      return read;
    }
    EXPECT_EQ(status, FieldStatus::kOk) << text;
    // The bits are compared because "-0" and "0" give doubles that are equal by ==.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(quick), std::bit_cast<std::uint64_t>(careful)) << text;
    return read;
  };
  // `quick` tells whether the quick reading takes the text, not whether the text is valid: "1e3"
  // and sixteen nines are valid and still declined. In the table numbers of 15 digits are read and
  // those of 16 are not, with leading zeros counted, as the two small fractions show.
  struct Case {
    const char* text;
    bool quick;
  };
  // clang-format off
  const Case cases[] = {
      {"0", true}, {"-0", true}, {"+0", true}, {"-0.0", true}, {"7", true}, {"007", true},
      {".5", true}, {"5.", true}, {"-.5", true}, {"0.1", true}, {"123.25", true},
      {"999999999999999", true}, {"-99999999999999.9", true}, {"0.00000000000001", true},
      {"9999999999999999", false}, {"0.000000000000001", false}, {"1e3", false}, {"1E3", false},
      {"", false}, {"-", false}, {"+", false}, {".", false}, {"-.", false}, {"1.2.3", false},
      {"--1", false}, {"+-1", false}, {"1-", false}, {" 1", false}, {"1 ", false}, {"0x10", false},
      {"inf", false}, {"nan", false}, {"1,5", false},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(check(c.text), c.quick) << c.text;
  std::mt19937 random(3);
  // Forty of the 44 characters are digits, so many texts have at most one sign or point and a fair
  // share is readable.
  const char alphabet[] = "0123456789012345678901234567890123456789.-+e";
  int quick = 0;
  for (int i = 0; i < 200000; ++i) {
    // Lengths from 1 to 18 go past the 15 digits that the quick reading takes.
    std::string text(1 + random() % 18, '0');
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    // Adds 1 for a text that was read quickly and 0 for one that was declined.
    quick += check(text);
  }
  EXPECT_GT(quick, 1000);  // the random texts reach the quick path
}

}  // namespace
}  // namespace hitsweep
