#include "formats/vcf.h"

#include "base/error.h"
#include "hits/numbers.h"

namespace hitsweep {

namespace {

// "vcf field 8 (INFO) KEY is 'TEXT', expected EXPECTED".
std::string InfoProblem(std::string_view key, std::string_view text, std::string_view expected) {
  return "vcf field 8 (INFO) " + std::string(key) + " is '" + ShownText(text) + "', expected " +
         std::string(expected);
}

// "vcf field 8 (INFO) KEY 'TEXT' is larger than 18446744073709551615", as a field's.
std::string InfoTooLarge(std::string_view key, std::string_view text) {
  return "vcf field 8 (INFO) " + std::string(key) + " '" + ShownText(text) + "' is larger than " +
         std::to_string(UINT64_MAX);
}

// Bases as REF writes them: the nucleotide codes, ambiguity codes too (a reference genome has a
// few, and callers copy them), in either case. A BED line read as VCF has its name here.
bool IsReferenceBases(std::string_view text) {
  constexpr std::string_view kCodes = "ACGTUNRYSWKMBDHVacgtunryswkmbdhv";
  return !text.empty() && text.find_first_not_of(kCodes) == std::string_view::npos;
}

// The end of a structural variant at `start` from its INFO.
bool SymbolicEnd(const TabFields& fields, std::uint64_t start, std::uint64_t& end,
                 std::string& problem) {
  const std::string_view info = fields(8);
  std::string_view text;
  if (InfoValue(info, "END", text)) {
    const FieldStatus status = ParseCoordinate(text, end);
    if (status == FieldStatus::kOk && end >= start) return true;
    problem = status == FieldStatus::kOutOfRange
                  ? InfoTooLarge("END", text)
                  : InfoProblem("END", text,
                                "a whole number no less than POS - 1, " + std::to_string(start));
    return false;
  }
  if (InfoValue(info, "SVLEN", text)) {
    // The first of a list; a deletion's length is negative.
    const std::string_view first = text.substr(0, text.find(','));
    const std::string_view digits = first.starts_with('-') ? first.substr(1) : first;
    std::uint64_t length = 0;
    const FieldStatus status = ParseCoordinate(digits, length);
    if (status == FieldStatus::kOk && length <= UINT64_MAX - start) {
      end = start + length;
      return true;
    }
    if (status == FieldStatus::kOutOfRange) {
      problem = InfoTooLarge("SVLEN", text);
    } else if (status == FieldStatus::kOk) {
      problem = InfoProblem("SVLEN", text,
                            "a length that ends the variant by " + std::to_string(UINT64_MAX));
    } else {
      problem = InfoProblem("SVLEN", text, "a whole number");
    }
    return false;
  }
  end = start;
  return true;
}

}  // namespace

bool InfoValue(std::string_view info, std::string_view key, std::string_view& value) {
  while (!info.empty()) {
    const std::size_t semicolon = info.find(';');
    const std::string_view entry = info.substr(0, semicolon);
    // The size test makes the index valid, and the '=' test keeps a key from matching a longer one
    // that begins with it.
    if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=') {
      value = entry.substr(key.size() + 1);
      return true;
    }
    if (semicolon == std::string_view::npos) break;
    info.remove_prefix(semicolon + 1);
  }
  return false;
}

LineKind ReadVcfLine(std::string_view line, TextRecord& record, std::string& problem) {
  if (line.starts_with('#') || IsBrowserLine(line) || IsBlank(line)) return LineKind::kSkipped;
  const TabFields fields = SplitTabs(line);
  if (fields.count < 8) {
    problem = TooFewFields("vcf", fields.count, 8);
    return LineKind::kMalformed;
  }
  std::uint64_t position = 0;
  if (!NotEmptyField("vcf", fields, 1, "CHROM", problem) ||
      !ReadWholeField("vcf", fields, 2, "POS", 1, position, problem)) {
    return LineKind::kMalformed;
  }
  const std::string_view reference = fields(4);
  if (!IsReferenceBases(reference)) {
    problem = FieldProblem("vcf", 4, "REF", reference, "bases");
    return LineKind::kMalformed;
  }
  // No allele is a number: one here is the score of a BED line whose name looked like bases.
  if (IsNumberValue(fields(5))) {
    problem = FieldProblem("vcf", 5, "ALT", fields(5), "alleles");
    return LineKind::kMalformed;
  }
  record.start = position - 1;
  if (fields(5).starts_with('<')) {
    if (!SymbolicEnd(fields, record.start, record.end, problem)) return LineKind::kMalformed;
  } else if (reference.size() > UINT64_MAX - record.start) {
    problem = FieldProblem("vcf", 2, "POS", fields(2), "a position the REF's end can follow");
    return LineKind::kMalformed;
  } else {
    record.end = record.start + reference.size();
  }
  record.name = fields(3);
  record.sequence = fields(1);
  record.orientation = ".";
  record.value = fields(6);
  return LineKind::kRecord;
}

}  // namespace hitsweep
