#include "formats/sam_line.h"

#include <htslib/hts.h>
#include <htslib/sam.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/error.h"
#include "formats/text_format.h"

namespace hitsweep {

namespace {

constexpr std::string_view kFormat = "sam";
constexpr std::size_t kMandatoryFields = 11;
// htslib holds a name of 254 bytes and its NUL, and an operation's length in 28 bits.
constexpr std::size_t kLongestQname = 254;
constexpr std::uint64_t kLongestOperation = (std::uint64_t{1} << 28) - 1;

constexpr std::string_view kFieldNames[kMandatoryFields] = {
    "QNAME", "FLAG", "RNAME", "POS", "MAPQ", "CIGAR", "RNEXT", "PNEXT", "TLEN", "SEQ", "QUAL"};

std::string_view FieldName(std::size_t n) {
  return n <= kMandatoryFields ? kFieldNames[n - 1] : "optional field";
}

std::string Problem(std::size_t n, std::string_view found, std::string_view expected) {
  return FieldProblem(kFormat, n, FieldName(n), found, expected);
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
    if (tab == std::string_view::npos) return fields;
    from = tab + 1;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool AllOf(std::string_view text, bool (*is)(char)) {
  return std::all_of(text.begin(), text.end(), is);
}

// The digits of `text` as a number, no greater than `most` (which a larger one becomes).
std::uint64_t DigitsValue(std::string_view digits, std::uint64_t most) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (most - digit) / 10) return most;
    value = value * 10 + digit;
  }
  return value;
}

// A count as htslib reads POS, MAPQ and PNEXT: digits after an optional '+', none read as 0; a
// value past 63 bits is read as the largest.
bool ReadCount(std::string_view text, std::uint64_t& value) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!AllOf(text, IsDigit)) return false;
  value = DigitsValue(text, std::uint64_t{INT64_MAX});
  return true;
}

// TLEN as htslib reads it: digits after an optional sign, none read as 0.
bool IsInteger(std::string_view text) {
  if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
  return AllOf(text, IsDigit);
}

// FLAG as htslib reads it: decimal, hexadecimal after 0x, octal after 0; empty read as 0. A value
// past 16 bits is read as the largest.
bool ReadFlag(std::string_view text, std::uint64_t& value) {
  constexpr std::uint64_t kMost = 0xffff;
  value = 0;
  if (text.empty()) return true;
  if (text.front() >= '1' && text.front() <= '9') {
    if (!AllOf(text, IsDigit)) return false;
    value = DigitsValue(text, kMost);
    return true;
  }
  if (text.front() != '0') return false;
  const bool hex = text.size() > 2 && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = text.substr(hex ? 2 : 1);
  const bool octal =
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; });
  if (hex ? !AllOf(digits, IsHexDigit) : !octal) return false;
  for (const char c : digits) {
    const int digit = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = std::min(kMost + 1, value * (hex ? 16 : 8) + static_cast<std::uint64_t>(digit));
  }
  value = std::min(value, kMost);
  return true;
}

// The bases a CIGAR covers on the reference and in the query; `star` for a CIGAR of '*'.
struct Cigar {
  bool star = false;
  std::uint64_t reference = 0;
  std::uint64_t query = 0;
};

constexpr std::string_view kCigarExpected =
    "'*' or operations, each a length and one of M, I, D, N, S, H, P, = and X";

// Reads `text` as a CIGAR, as htslib reads it (a field that begins with '*' is none); the problem
// with it otherwise.
std::string ReadCigar(std::string_view text, Cigar& cigar) {
  if (text.starts_with('*')) {
    cigar.star = true;
    return {};
  }
  if (text.empty()) return Problem(6, text, kCigarExpected);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t digits =
        std::find_if_not(text.begin() + at, text.end(), IsDigit) - (text.begin() + at);
    if (digits == 0 || at + digits == text.size()) return Problem(6, text, kCigarExpected);
    const std::uint64_t length = DigitsValue(text.substr(at, digits), kLongestOperation + 1);
    if (length > kLongestOperation) {
      return Problem(6, text,
                     "operations of at most " + std::to_string(kLongestOperation) + " bases");
    }
    const char op = text[at + digits];
    // htslib also takes B, an operation that backs up over the query.
    const int code = bam_cigar_table[static_cast<unsigned char>(op)];
    if (code < 0) {
      return Problem(6, text, std::string(kCigarExpected) + ", not '" + ShownText({&op, 1}) + "'");
    }
    const int type = bam_cigar_type(code);
    if ((type & 1) != 0) cigar.query += length;
    if ((type & 2) != 0) cigar.reference += length;
    at += digits + 1;
  }
  return {};
}

// A decimal number, as strtod reads it whole.
bool IsNumber(std::string_view text) {
  if (text.empty() || !(IsDigit(text[0]) || text[0] == '-' || text[0] == '+' || text[0] == '.')) {
    return false;
  }
  const std::string number(text);
  char* end = nullptr;
  std::strtod(number.c_str(), &end);
  return end == number.c_str() + number.size();
}

// The value of a B field: its subtype, then its numbers, each after a comma (integers for the
// subtypes of integers).
bool IsNumberArray(std::string_view value) {
  constexpr std::string_view kSubtypes = "cCsSiIf";
  if (value.empty() || kSubtypes.find(value[0]) == std::string_view::npos) return false;
  const bool floats = value[0] == 'f';
  for (std::size_t at = 1; at < value.size();) {
    if (value[at] != ',') return false;
    const std::size_t end = std::min(value.find(',', at + 1), value.size());
    const std::string_view number = value.substr(at + 1, end - at - 1);
    const bool integer = IsInteger(number) && std::any_of(number.begin(), number.end(), IsDigit);
    if (floats ? !IsNumber(number) : !integer) return false;
    at = end;
  }
  return true;
}

// The problem with optional field `n`, TAG:TYPE:VALUE, by its SAM form; empty when it has none.
std::string OptionalFieldFault(std::size_t n, std::string_view field) {
  const bool tag = field.size() >= 5 && IsLetter(field[0]) &&
                   (IsLetter(field[1]) || IsDigit(field[1])) && field[2] == ':' && field[4] == ':';
  if (!tag) {
    return Problem(n, field,
                   "TAG:TYPE:VALUE, TAG a letter and a letter or digit, TYPE one of A, i, f, Z, H "
                   "and B");
  }
  const char type = field[3];
  const std::string_view value = field.substr(5);
  // "an i value: ...", the article as the type's letter is said.
  const auto expected = [&](std::string_view what) {
    const bool vowel = std::string_view("AafHiI").find(type) != std::string_view::npos;
    return Problem(n, field,
                   (vowel ? "an " : "a ") + std::string(1, type) + " value: " + std::string(what));
  };
  switch (type) {
    case 'A':
    case 'a':
    case 'c':
    case 'C':
      if (value.size() != 1 || value[0] < '!' || value[0] > '~') {
        return expected("one printable character");
      }
      return {};
    case 'i':
    case 'I': {
      const bool negative = value.starts_with('-');
      const std::string_view digits = value.substr(negative || value.starts_with('+') ? 1 : 0);
      const std::uint64_t most = negative ? std::uint64_t{1} << 31 : UINT32_MAX;
      if (digits.empty() || !AllOf(digits, IsDigit) || DigitsValue(digits, most + 1) > most) {
        return expected("an integer from -2147483648 to 4294967295");
      }
      return {};
    }
    case 'f':
    case 'd':
      if (!IsNumber(value)) return expected("a number");
      return {};
    case 'Z':
      return {};
    case 'H':
      if (value.size() % 2 != 0 || !AllOf(value, IsHexDigit)) {
        return expected("an even number of hexadecimal digits");
      }
      return {};
    case 'B':
      if (!IsNumberArray(value)) {
        return expected("a subtype (c, C, s, S, i, I or f) and numbers, each after a comma");
      }
      return {};
    default:
      return Problem(n, field, "TAG:TYPE:VALUE, TYPE one of A, i, f, Z, H and B");
  }
}

}  // namespace

std::string_view SamRname(std::string_view line) {
  const std::size_t first = line.find('\t');
  if (first == std::string_view::npos) return {};
  const std::size_t second = line.find('\t', first + 1);
  if (second == std::string_view::npos) return {};
  const std::size_t third = line.find('\t', second + 1);
  return line.substr(second + 1, third == std::string_view::npos ? third : third - second - 1);
}

std::string SamReferenceFault(std::string_view rname, const SamHeader& header) {
  if (rname == "*") return {};
  if (header.parsed->n_targets == 0) {
    std::string what =
        "an alignment line that cannot be read: the header names no reference sequence "
        "(expected @SQ lines with SN and LN)";
    if (!header.has_lines) {
      what +=
          " (samtools view leaves the header out without -h; -i sam reads BAM and CRAM as "
          "they are)";
    }
    return what;
  }
  const std::string name(rname);
  if (sam_hdr_name2tid(const_cast<sam_hdr_t*>(header.parsed), name.c_str()) != -1) return {};
  return Problem(3, rname,
                 "a sequence named by the header's @SQ lines, such as '" +
                     ShownText(sam_hdr_tid2name(header.parsed, 0)) + "'");
}

namespace {

// The problem with the fields that place the alignment, QNAME to TLEN, as htslib reads them; its
// CIGAR read into `cigar`.
std::string PlacementFault(const std::vector<std::string_view>& fields, const SamHeader& header,
                           Cigar& cigar) {
  const auto field = [&](std::size_t n) { return fields[n - 1]; };
  if (field(1).size() > kLongestQname) {
    return Problem(1, field(1), "a name of at most " + std::to_string(kLongestQname) + " bytes");
  }
  std::uint64_t flag = 0;
  if (!ReadFlag(field(2), flag)) return Problem(2, field(2), "a whole number");
  if (std::string fault = SamReferenceFault(field(3), header); !fault.empty()) return fault;
  std::uint64_t pos = 0;
  if (!ReadCount(field(4), pos)) return Problem(4, field(4), "a whole number");
  const auto highest = static_cast<std::uint64_t>(HTS_POS_MAX);
  if (pos >= highest) {
    return Problem(4, field(4), "a whole number below " + std::to_string(highest));
  }
  std::uint64_t number = 0;
  if (!ReadCount(field(5), number)) return Problem(5, field(5), "a whole number");
  if (std::string fault = ReadCigar(field(6), cigar); !fault.empty()) return fault;
  // htslib places the reference bases of a mapped alignment's CIGAR below its highest position.
  const bool mapped = (flag & BAM_FUNMAP) == 0 && field(3) != "*" && pos > 0;
  if (mapped && !cigar.star && cigar.reference > 1 && pos - 1 + cigar.reference >= highest) {
    return Problem(4, field(4),
                   "a whole number below " + std::to_string(highest - cigar.reference + 1) +
                       ", for the " + std::to_string(cigar.reference) +
                       " reference bases of its CIGAR");
  }
  if (!ReadCount(field(8), number)) return Problem(8, field(8), "a whole number");
  if (!IsInteger(field(9))) return Problem(9, field(9), "an integer");
  return {};
}

// The problem with SEQ, against the query length of `cigar`, and QUAL, against SEQ.
std::string SequenceFault(const std::vector<std::string_view>& fields, const Cigar& cigar) {
  const std::string_view seq = fields[9];
  const std::string_view qual = fields[10];
  const std::size_t bases = seq == "*" ? 0 : seq.size();
  if (seq != "*" && !cigar.star && cigar.query != bases) {
    return "sam field 10 (SEQ) has " + std::to_string(bases) + " bases, expected " +
           std::to_string(cigar.query) + ", the query length of its CIGAR '" +
           ShownText(fields[5]) + "'";
  }
  if (qual == "*" || (qual.empty() && bases == 0)) return {};
  if (bases == 0) return Problem(11, qual, "'*', as SEQ has no bases");
  if (qual.size() != bases) {
    return "sam field 11 (QUAL) has " + std::to_string(qual.size()) + " characters, expected " +
           std::to_string(bases) + ", one for each base of SEQ";
  }
  const auto bad =
      std::find_if(qual.begin(), qual.end(), [](char c) { return c < '!' || c > '~'; });
  if (bad != qual.end()) {
    return "sam field 11 (QUAL) has '" + ShownText({&*bad, 1}) + "' at character " +
           std::to_string(bad - qual.begin() + 1) + ", expected characters from '!' to '~'";
  }
  return {};
}

}  // namespace

std::string SamLineFault(std::string_view line, const SamHeader& header) {
  if (line.empty()) return "sam line is empty, expected at least 11 fields (tab-separated)";
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.size() < kMandatoryFields) {
    return TooFewFields(kFormat, fields.size(), kMandatoryFields);
  }
  // htslib reads each field as text that ends with a NUL.
  for (std::size_t n = 1; n <= fields.size(); ++n) {
    if (fields[n - 1].find('\0') != std::string_view::npos) {
      return Problem(n, fields[n - 1], "text without NUL bytes");
    }
  }
  Cigar cigar;
  if (std::string fault = PlacementFault(fields, header, cigar); !fault.empty()) return fault;
  if (std::string fault = SequenceFault(fields, cigar); !fault.empty()) return fault;
  for (std::size_t n = kMandatoryFields + 1; n <= fields.size(); ++n) {
    // A tab at the end of the line, which htslib passes over.
    if (n == fields.size() && fields[n - 1].empty()) break;
    if (std::string fault = OptionalFieldFault(n, fields[n - 1]); !fault.empty()) return fault;
  }
  return {};
}

}  // namespace hitsweep
