/*
 * Turns one feature line into a TextRecord, or classes it as skipped, malformed or the last.
 * ReadGffLine splits the line at tabs and checks it, then FeatureName searches the ninth column
 * attribute by attribute. The name found is a view into the line, not a copy.
 */
#include "formats/gff.h"

#include "base/byte_classes.h"

namespace hitsweep {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && IsSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// GTF's value of `key` in one attribute, `key "value"` or `key value`; false for another key.
bool GtfValue(std::string_view attribute, std::string_view key, std::string_view& value) {
  // The size test guards the read of the byte after the key, which must be whitespace: gene_id_x
  // does not match gene_id.
  if (!attribute.starts_with(key) || attribute.size() == key.size() ||
      !IsSpace(static_cast<unsigned char>(attribute[key.size()]))) {
    return false;
  }
  value = Trimmed(attribute.substr(key.size()));
  // A lone quote is both front and back; the length test keeps size() - 2 from wrapping.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return true;
}

}  // namespace

std::string_view FeatureName(std::string_view attributes) {
  while (!attributes.empty()) {
    const std::size_t semicolon = attributes.find(';');
    const std::string_view attribute = Trimmed(attributes.substr(0, semicolon));
    if (attribute.starts_with("ID=")) return attribute.substr(3);
    std::string_view value;
    if (GtfValue(attribute, "gene_id", value)) return value;
    // Without this break, npos + 1 would wrap to 0 and the loop would never end.
    if (semicolon == std::string_view::npos) break;
    attributes.remove_prefix(semicolon + 1);
  }
  return {};
}

LineKind ReadGffLine(std::string_view line, TextRecord& record, std::string& problem) {
  // Must precede the '#' test, which would skip this line and let reading run on past the
  // features.
  if (line.starts_with("##FASTA")) return LineKind::kLast;
  if (line.starts_with('#') || IsBrowserLine(line) || IsBlank(line)) return LineKind::kSkipped;
  const TabFields fields = SplitTabs(line);
  if (fields.count < 8) {
    problem = TooFewFields("gff", fields.count, 8);
    return LineKind::kMalformed;
  }
  std::uint64_t start = 0;
  // The order matters: start - 1 is computed only once start has been read as at least 1.
  if (!NotEmptyField("gff", fields, 1, "seqid", problem) ||
      !ReadWholeField("gff", fields, 4, "start", 1, start, problem) ||
      !ReadWholeField("gff", fields, 5, "end", start - 1, record.end, problem, "start - 1")) {
    return LineKind::kMalformed;
  }
  // Start 1 and end 10 become 0 and 10, half-open, still ten positions.
  record.start = start - 1;
  record.sequence = fields(1);
  record.value = fields(6);
  record.orientation = fields(7);
  record.name = FeatureName(fields(9));
  return LineKind::kRecord;
}

}  // namespace hitsweep
