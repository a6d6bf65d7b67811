#include "report.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "look_ahead.h"
#include "thresholds.h"

namespace hitsweep {

char* FormatDouble(double value, char* out) {
  // to_chars with a precision formats exactly as printf's %.6g does.
  return std::to_chars(out, out + kMaxValueText, value, std::chars_format::general, 6).ptr;
}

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
  (void)ParseValue(text, value);
  return FormatDouble(value, out);
}

namespace {

constexpr std::uint64_t kPowersOfTen[20] = {1u,
                                            10u,
                                            100u,
                                            1000u,
                                            10000u,
                                            100000u,
                                            1000000u,
                                            10000000u,
                                            100000000u,
                                            1000000000u,
                                            10000000000u,
                                            100000000000u,
                                            1000000000000u,
                                            10000000000000u,
                                            100000000000000u,
                                            1000000000000000u,
                                            10000000000000000u,
                                            100000000000000000u,
                                            1000000000000000000u,
                                            10000000000000000000u};

std::size_t DigitCount(std::uint64_t number) {
  const std::uint64_t n = number | 1;  // 0 has one digit, like 1
  const int bits = std::bit_width(n);
  const int guess = (bits * 1233) >> 12;  // floor(bits * log10(2))
  return static_cast<std::size_t>(guess + (n >= kPowersOfTen[guess] ? 1 : 0));
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight decimal digits of `number` (below 10^8, zeros in front) as ASCII, the first digit in
// the lowest byte: halved into lanes of four digits, then of two, then of one, each lane divided
// by multiplying with a scaled inverse.
inline std::uint64_t EightDigitText(std::uint32_t number) {
  const std::uint64_t fours = (number / 10000) | (std::uint64_t{number % 10000} << 32);
  const std::uint64_t hundreds = ((fours * 5243) >> 19) & 0x0000007F0000007Fu;
  const std::uint64_t twos = hundreds | ((fours - hundreds * 100) << 16);
  const std::uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000Fu;
  const std::uint64_t ones = tens | ((twos - tens * 10) << 8);
  return ones + 0x3030303030303030u;
}

// Writes the last `digits` (1 to 8) of the eight in `text`; stores 8 bytes.
inline char* WriteLastDigits(std::uint64_t text, std::size_t digits, char* out) {
  text >>= 8 * (8 - digits);
  std::memcpy(out, &text, 8);
  return out + digits;
}

constexpr std::uint64_t kEightDigits = 100000000;

// FormatUnsigned for numbers below 10^16, the coordinates of every genome; kept inline.
inline char* FormatBelow16Digits(std::uint64_t number, char* out) {
  if (number < kEightDigits) {
    const auto low = static_cast<std::uint32_t>(number);
    return WriteLastDigits(EightDigitText(low), DigitCount(low), out);
  }
  const auto high = static_cast<std::uint32_t>(number / kEightDigits);
  const auto low = static_cast<std::uint32_t>(number % kEightDigits);
  out = WriteLastDigits(EightDigitText(high), DigitCount(high), out);
  const std::uint64_t text = EightDigitText(low);
  std::memcpy(out, &text, 8);
  return out + 8;
}

inline char* FormatCoordinate(std::uint64_t number, char* out) {
  return number < kEightDigits * kEightDigits ? FormatBelow16Digits(number, out)
                                              : FormatUnsigned(number, out);
}

}  // namespace

char* FormatUnsigned(std::uint64_t number, char* out) {
  if (number < kEightDigits * kEightDigits) return FormatBelow16Digits(number, out);
  // Two digits at a time, from the right, into a field of known width.
  char* const end = out + DigitCount(number);
  char* p = end;
  while (number >= 100) {
    const std::size_t pair = static_cast<std::size_t>(number % 100) * 2;
    number /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (number >= 10) {
    *--p = kDigitPairs[number * 2 + 1];
    *--p = kDigitPairs[number * 2];
  } else {
    *--p = static_cast<char>('0' + number);
  }
  return end;
}

namespace {

// The digits of a coordinate as the file has them (checked when it was read), unless they carry
// leading zeros.
char* WriteCoordinate(std::string_view text, char* out) {
  if (text.size() > 1 && text[0] == '0') {
    std::uint64_t value = 0;
    (void)ParseCoordinate(text, value);
    return FormatCoordinate(value, out);
  }
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Copies `n` bytes in 16-byte blocks: may read up to 15 bytes past the source (the input text and
// the group texts have room after them) and write up to 15 past the destination (the caller
// asked for that much room).
inline void CopyBlocks(char* to, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) std::memcpy(to + i, from + i, 16);
}

constexpr std::size_t kBlockSlack = 16;
static_assert(Hit::kMaxEndGap + Hit::kMaxEndLength + Hit::kMaxValueLength + kMaxValueText + 3 +
                      kBlockSlack <=
                  Output::kCapacity,
              "a line of a record in report form fits the buffer");

// A hit whose record is in report form: its line is the record's own bytes, with the value moved
// in front of the coordinates.
inline void PrintReportFormHit(Output& out, const char* input, const Hit& hit) {
  const ReportFormPieces pieces = ReportFormOf(input, hit, DigitCount(hit.start));
  // A value formatted again takes at most kMaxValueText bytes.
  const std::size_t line =
      pieces.head.size() + kMaxValueText + pieces.value.size() + pieces.coordinates.size() + 2;
  char* p = out.Room(line + kBlockSlack);
  const auto put = [&p](std::string_view piece) {
    CopyBlocks(p, piece.data(), piece.size());
    p += piece.size();
  };
  put(pieces.head);
  if (ValueFormattedAgain(hit)) {
    p = FormatValue(pieces.value, p);
  } else {
    put(pieces.value);
  }
  *p++ = '\t';
  put(pieces.coordinates);
  *p++ = '\n';
  out.Advance(p);
}

// Any hit: its fields found again in its record, its numbers formatted.
void PrintAnyHit(Output& out, const char* input, const Group& group, const Hit& hit) {
  const RecordText record = FindRecordText(input, group, hit);
  // Coordinates are the digits of the file (at most 20 once leading zeros are gone, and only
  // then copied), values at most kMaxValueText, and five tabs and a line feed.
  const std::size_t texts = record.name.size() + group.sequence.size() + group.orientation.size() +
                            record.start.size() + record.end.size();
  const std::size_t most = texts + kMaxValueText + 6;
  char* p = out.RoomWithoutFlush(most);
  if (p == nullptr && most <= Output::kCapacity) p = out.Room(most);
  if (p == nullptr) {
    // Texts longer than the whole buffer go through piece by piece.
    out.Append(record.name);
    out.Append('\t');
    out.Append(group.sequence);
    out.Append('\t');
    out.Append(group.orientation);
    out.Append('\t');
    p = out.Room(kMaxValueText + 2 * 20 + 3);
  } else {
    const auto put = [&p](std::string_view text) {
      std::memcpy(p, text.data(), text.size());
      p += text.size();
      *p++ = '\t';
    };
    put(record.name);
    put(group.sequence);
    put(group.orientation);
  }
  p = FormatValue(record.value, p);
  *p++ = '\t';
  p = WriteCoordinate(record.start, p);
  *p++ = '\t';
  p = WriteCoordinate(record.end, p);
  *p++ = '\n';
  out.Advance(p);
  out.EndLine();
}

// Kept inline: it runs once per hit of the report.
inline void PrintOneHit(Output& out, const char* input, const Group& group, const Hit& hit) {
  if (InReportForm(hit)) {
    PrintReportFormHit(out, input, hit);
    out.EndLine();
    return;
  }
  PrintAnyHit(out, input, group, hit);
}

// The records of a small cluster are still in cache from the sweep that read them; those of a
// large one are not, so they are fetched again ahead of printing.
using limits::kFetchedCluster;

[[gnu::noinline]] void PrintLargeClusterMembers(Output& out, const char* input, const Group& group,
                                                std::span<const Hit> members) {
  RecordFetcher records(input);
  for (std::size_t i = 0; i < members.size(); ++i) {
    records.Before(i, members);
    PrintOneHit(out, input, group, members[i]);
  }
}

}  // namespace

void PrintHit(Output& out, const char* input, const Group& group, const Hit& hit) {
  PrintOneHit(out, input, group, hit);
}

void PrintCluster(Output& out, const char* input, const Group& group, std::uint64_t cluster_number,
                  std::uint64_t cluster_start, std::uint64_t cluster_end,
                  std::span<const Hit> members) {
  static constexpr std::string_view kHeader = "Cluster: slc";
  // The header, three numbers, the sequence, a space, two dots, a space and a line feed.
  const std::size_t most = kHeader.size() + 3 * 20 + group.sequence.size() + 5 + kBlockSlack;
  char* p = out.RoomWithoutFlush(most);
  if (p == nullptr && most <= Output::kCapacity) p = out.Room(most);
  if (p == nullptr) {
    // A sequence longer than the whole buffer goes through piece by piece.
    out.Append(kHeader);
    p = out.Room(20);
    out.Advance(FormatUnsigned(cluster_number, p));
    out.Append(' ');
    out.Append(group.sequence);
    p = out.Room(2 * 20 + 4);
  } else {
    std::memcpy(p, kHeader.data(), kHeader.size());
    p = FormatCoordinate(cluster_number, p + kHeader.size());
    *p++ = ' ';
    // The sequence lies in the input, which has room after it.
    CopyBlocks(p, group.sequence.data(), group.sequence.size());
    p += group.sequence.size();
  }
  *p++ = ' ';
  p = FormatCoordinate(cluster_start, p);
  *p++ = '.';
  *p++ = '.';
  p = FormatCoordinate(cluster_end, p);
  *p++ = '\n';
  out.Advance(p);
  out.EndLine();
  if (members.size() <= kFetchedCluster) {
    for (const Hit& hit : members) PrintOneHit(out, input, group, hit);
  } else {
    PrintLargeClusterMembers(out, input, group, members);
  }
  out.Append('\n');
  out.EndLine();
}

namespace {

// Writes `pieces` one after the other, then `number` and a line feed: in place when they fit the
// buffer, piece by piece when they are longer than all of it.
void PrintLine(Output& out, std::initializer_list<std::string_view> pieces, std::uint64_t number) {
  std::size_t most = 21;
  for (const std::string_view piece : pieces) most += piece.size();
  char* p = out.RoomWithoutFlush(most);
  if (p == nullptr && most <= Output::kCapacity) p = out.Room(most);
  if (p == nullptr) {
    for (const std::string_view piece : pieces) out.Append(piece);
    p = out.Room(21);
  } else {
    for (const std::string_view piece : pieces) {
      std::memcpy(p, piece.data(), piece.size());
      p += piece.size();
    }
  }
  p = FormatUnsigned(number, p);
  *p++ = '\n';
  out.Advance(p);
  out.EndLine();
}

void PrintTsvMember(Output& out, const char* input, const Group& group, const Hit& hit,
                    std::uint64_t cluster_number) {
  if (InReportForm(hit)) {
    // Single tabs between the fields: the record's own bytes are the line up to the number.
    PrintLine(out, {RecordOfReportForm(input, hit), "\t"}, cluster_number);
    return;
  }
  const RecordText record = FindRecordText(input, group, hit);
  PrintLine(out,
            {record.name, "\t", group.sequence, "\t", group.orientation, "\t", record.start, "\t",
             record.end, "\t", record.value, "\t"},
            cluster_number);
}

}  // namespace

void PrintClusterAs(ReportFormat format, Output& out, const char* input, const Group& group,
                    std::uint64_t cluster_number, std::uint64_t cluster_start,
                    std::uint64_t cluster_end, std::span<const Hit> members) {
  switch (format) {
    case ReportFormat::kReport:
      PrintCluster(out, input, group, cluster_number, cluster_start, cluster_end, members);
      return;
    case ReportFormat::kTsv: {
      RecordFetcher records(input);
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members.size() > kFetchedCluster) records.Before(i, members);
        PrintTsvMember(out, input, group, members[i], cluster_number);
      }
      return;
    }
    case ReportFormat::kClusters: {
      char bounds[2 * 20 + 4];
      char* p = bounds;
      *p++ = '\t';
      p = FormatUnsigned(cluster_start, p);
      *p++ = '\t';
      p = FormatUnsigned(cluster_end, p);
      *p++ = '\t';
      char number[21];
      char* const number_end = FormatUnsigned(cluster_number, number);
      PrintLine(out,
                {{number, static_cast<std::size_t>(number_end - number)},
                 "\t",
                 group.sequence,
                 "\t",
                 group.orientation,
                 {bounds, static_cast<std::size_t>(p - bounds)}},
                members.size());
      return;
    }
  }
}

}  // namespace hitsweep
