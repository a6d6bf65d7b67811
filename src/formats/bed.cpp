#include "formats/bed.h"

#include <cstring>

#include "formats/word_scan.h"
#include "hits/numbers.h"

namespace hitsweep {

LineKind ReadBedLine(std::string_view line, TextRecord& record, std::string& problem) {
  if (line.starts_with('#') || IsBrowserLine(line) || IsBlank(line)) return LineKind::kSkipped;
  const TabFields fields = SplitTabs(line);
  if (fields.count < 3) {
    problem = TooFewFields("bed", fields.count, 3);
    return LineKind::kMalformed;
  }
  if (!NotEmptyField("bed", fields, 1, "chrom", problem)) return LineKind::kMalformed;
  if (IsColumnName(fields(2)) && IsColumnName(fields(3))) {
    ReadWholeField("bed", fields, 2, "start", 0, record.start, problem);
    return LineKind::kHeader;
  }
  if (!ReadWholeField("bed", fields, 2, "start", 0, record.start, problem) ||
      !ReadWholeField("bed", fields, 3, "end", record.start, record.end, problem, "the start")) {
    return LineKind::kMalformed;
  }
  record.sequence = fields(1);
  record.name = fields(4);
  record.value = fields(5);
  record.orientation = fields(6);
  record.start_text = DecimalText(fields(2));
  record.end_text = DecimalText(fields(3));
  return LineKind::kRecord;
}

namespace {

// The ends of the first six fields of a line (fewer when it has fewer; each field begins after
// the end of the one before it), found a word at a time, and whether a byte below '!' other than
// a tab lies among them. Returns how many.
std::size_t ScanFirstSix(std::string_view line, std::size_t (&ends)[6], bool& plain) {
  const char* const bytes = line.data();
  std::size_t count = 0;
  std::uint64_t unplain = 0;
  std::size_t at = 0;
  for (; at + 8 <= line.size(); at += 8) {
    const std::uint64_t word = LoadLineWord(bytes + at);
    std::uint64_t tabs = BytesEqual(word, '\t');
    const std::uint64_t below = BytesBelowBang(word) & ~tabs;
    for (; tabs != 0; tabs &= tabs - 1) {
      const auto bit = static_cast<unsigned>(std::countr_zero(tabs));
      ends[count++] = at + bit / 8;
      if (count == 6) {
        plain = (unplain | (below & ((std::uint64_t{1} << bit) - 1))) == 0;
        return count;
      }
    }
    unplain |= below;
  }
  for (; at < line.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == '\t') {
      ends[count++] = at;
      if (count == 6) break;
    } else if (byte < '!') {
      unplain = 1;
    }
  }
  if (count < 6) ends[count++] = line.size();
  plain = unplain == 0;
  return count;
}

// A coordinate written as the record writes it: 1 to 19 digits, no leading zero. Read by the hit
// reader's quick reading where the line holds the 8 bytes it loads.
bool PlainCoordinate(std::string_view line, std::size_t begin, std::size_t end,
                     std::uint64_t& value) {
  const std::string_view text = line.substr(begin, end - begin);
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  if (begin + 8 <= line.size() && text.size() <= 16) return QuickCoordinate(text, value);
  return ReadShortWhole(text, value);
}

// Copies the bytes of `line` from `begin` to `end`; 16 at once where the line holds them and the
// room after `out` takes the excess (MostPlainBedBytes leaves it), as a call to copy a few bytes
// costs more than they do.
char* Put(std::string_view line, std::size_t begin, std::size_t end, char* out) {
  const std::size_t size = end - begin;
  if (size <= 16 && begin + 16 <= line.size()) {
    std::memcpy(out, line.data() + begin, 16);
  } else {
    std::memcpy(out, line.data() + begin, size);
  }
  return out + size;
}

}  // namespace

char* WritePlainBedRecord(std::string_view line, char* out) {
  if (line.empty() || line.front() == '#' || line.front() == 't' || line.front() == 'b') {
    return nullptr;
  }
  std::size_t ends[6];
  bool plain = false;
  const std::size_t count = ScanFirstSix(line, ends, plain);
  if (count < 3 || !plain || ends[0] == 0) return nullptr;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (!PlainCoordinate(line, ends[0] + 1, ends[1], start) ||
      !PlainCoordinate(line, ends[1] + 1, ends[2], end) || end < start) {
    return nullptr;
  }
  // Field i from 0 (3 to 5): "." when it is missing or empty.
  const auto put_or_dot = [&](std::size_t i, char* to) {
    if (i < count && ends[i] > ends[i - 1] + 1) return Put(line, ends[i - 1] + 1, ends[i], to);
    *to = '.';
    return to + 1;
  };
  out = put_or_dot(3, out);
  *out++ = '\t';
  out = Put(line, 0, ends[0], out);
  *out++ = '\t';
  out = put_or_dot(5, out);
  *out++ = '\t';
  out = Put(line, ends[0] + 1, ends[1], out);
  *out++ = '\t';
  out = Put(line, ends[1] + 1, ends[2], out);
  *out++ = '\t';
  out = put_or_dot(4, out);
  *out++ = '\n';
  return out;
}

}  // namespace hitsweep
