#include "report.h"

#include <charconv>
#include <cstring>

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

char* FormatUnsigned(std::uint64_t number, char* out) {
  return std::to_chars(out, out + 20, number).ptr;
}

std::string_view ValueText(const char* input, const Hit& hit) {
  const char* const name = input + hit.name_at;
  if (hit.value_gap == Hit::kFarValue) return FindValueText(name);
  const char* const value = name + hit.value_gap;
  return {value, WordLength(value)};
}

void PrintHit(Output& out, const char* input, const Group& group, const Hit& hit) {
  const char* const name_text = input + hit.name_at;
  const std::string_view name{name_text, WordLength(name_text)};
  const std::string_view value = ValueText(input, hit);
  // Numbers and separators take at most this much besides the texts.
  constexpr std::size_t kFixed = kMaxValueText + 2 * 20 + 5 + 1;
  const std::size_t texts = name.size() + group.sequence.size() + group.orientation.size();
  char* p = out.RoomWithoutFlush(texts + kFixed);
  if (p == nullptr && texts + kFixed <= Output::kCapacity) p = out.Room(texts + kFixed);
  if (p != nullptr) {
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '\t';
    std::memcpy(p, group.sequence.data(), group.sequence.size());
    p += group.sequence.size();
    *p++ = '\t';
    std::memcpy(p, group.orientation.data(), group.orientation.size());
    p += group.orientation.size();
    *p++ = '\t';
    p = FormatValue(value, p);
    *p++ = '\t';
    p = FormatUnsigned(hit.start, p);
    *p++ = '\t';
    p = FormatUnsigned(hit.end, p);
    *p++ = '\n';
    out.Advance(p);
  } else {
    // Texts longer than the whole buffer go through piece by piece.
    out.Append(name);
    out.Append('\t');
    out.Append(group.sequence);
    out.Append('\t');
    out.Append(group.orientation);
    out.Append('\t');
    char* q = out.Room(kFixed);
    q = FormatValue(value, q);
    *q++ = '\t';
    q = FormatUnsigned(hit.start, q);
    *q++ = '\t';
    q = FormatUnsigned(hit.end, q);
    *q++ = '\n';
    out.Advance(q);
  }
  out.EndLine();
}

void PrintCluster(Output& out, const char* input, const Group& group, std::uint64_t cluster_number,
                  std::uint64_t cluster_start, std::uint64_t cluster_end,
                  std::span<const Hit> members) {
  out.Append("Cluster: slc");
  char* p = out.Room(20);
  out.Advance(FormatUnsigned(cluster_number, p));
  out.Append(' ');
  out.Append(group.sequence);
  p = out.Room(2 * 20 + 4);
  *p++ = ' ';
  p = FormatUnsigned(cluster_start, p);
  *p++ = '.';
  *p++ = '.';
  p = FormatUnsigned(cluster_end, p);
  *p++ = '\n';
  out.Advance(p);
  out.EndLine();
  for (const Hit& hit : members) PrintHit(out, input, group, hit);
  out.Append('\n');
  out.EndLine();
}

}  // namespace hitsweep
