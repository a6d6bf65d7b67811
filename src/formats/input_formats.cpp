/*
 * Keeps one constant table of formats and answers each lookup by scanning it, by enum value in
 * RowOf and by name in ReadInputFormat. The name list follows row order, so moving a row changes
 * what messages show.
 */
#include "formats/input_formats.h"

#include <vector>

#include "base/error.h"
#include "formats/bed.h"
#include "formats/blast.h"
#include "formats/gff.h"
#include "formats/paf.h"
#include "formats/vcf.h"

namespace hitsweep {

namespace {

// GFF shares these bounds although its columns are inclusive, because ReadGffLine has already
// taken 1 from the start.
constexpr Bounds kHalfOpen = Bounds::kHalfOpen;

// clang-format off
constexpr InputFormatRow kRows[] = {
    {InputFormat::kHits,  "hits",  "the hit format",   "the default: the six fields",
     Bounds::kClosed, nullptr},
    {InputFormat::kBed,   "bed",   "BED",              "",                   kHalfOpen, ReadBedLine},
    {InputFormat::kGff,   "gff",   "GFF",              "GFF3, GTF",          kHalfOpen, ReadGffLine},
    {InputFormat::kVcf,   "vcf",   "VCF",              "",                   kHalfOpen, ReadVcfLine},
    {InputFormat::kPaf,   "paf",   "PAF",              "",                   kHalfOpen, ReadPafLine},
    {InputFormat::kBlast, "blast", "BLAST tabular",    "tabular, -outfmt 6 or 7",
     kHalfOpen, ReadBlastLine},
    // Records, not lines: see formats/sam.h.
    {InputFormat::kSam,   "sam",   "SAM, BAM or CRAM", "SAM, BAM, CRAM",
     kHalfOpen, nullptr},
};
// clang-format on

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const InputFormatRow> InputFormatRows() { return kRows; }

const InputFormatRow& RowOf(InputFormat format) {
  for (const InputFormatRow& row : kRows) {
    if (row.format == format) return row;
  }
  // A value without a row gets the first one, so the hits row must stay first.
  return kRows[0];
}

bool ReadInputFormat(std::string_view text, InputFormat& format) {
  for (const InputFormatRow& row : kRows) {
    // The match is exact, case included: "bed" is found, "BED" is not, and on failure format keeps
    // its old value.
    if (row.name == text) {
      format = row.format;
      return true;
    }
  }
  return false;
}

std::string InputFormatNames() {
  std::vector<std::string_view> names;
  for (const InputFormatRow& row : kRows) names.push_back(row.name);
  return OneOf(names);
}

}  // namespace hitsweep
