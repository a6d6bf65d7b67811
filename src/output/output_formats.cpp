/*
 * Holds one constant table with a row for each output format and answers from it: a row by its
 * enum value, a format by the name a user types, and lists of names for messages. The functions
 * that deal in names skip the rows whose name is empty. The table is constant and its text is
 * string literals, so the rows and views handed out stay valid for the whole run.
 */
#include "output/output_formats.h"

#include <vector>

#include "base/error.h"

namespace hitsweep {

namespace {

// clang-format off
constexpr OutputFormatRow kRows[] = {
    {.format = OutputFormat::kReport, .name = "report",
     .help = "the default: a block per cluster",
     .header = "",
     .member_lines = true, .summarised = false, .value_range = false, .best_member = false},
    {.format = OutputFormat::kTsv, .name = "tsv",
     .help = "the hits with their cluster number",
     .header = "name\tsequence\torientation\tstart\tend\tvalue\tcluster\n",
     .member_lines = true, .summarised = false, .value_range = false, .best_member = false},
    {.format = OutputFormat::kClusters, .name = "clusters",
     .help = "one line per cluster",
     .header = "cluster\tsequence\torientation\tstart\tend\thits\tmin_value\tmax_value\n",
     .member_lines = false, .summarised = true, .value_range = true, .best_member = false},
    // BED readers skip a line that begins with '#'.
    {.format = OutputFormat::kBed, .name = "bed",
     .help = "one BED6 line per cluster, in genome order, ready for tabix and bedtools -sorted",
     .header = "#sequence\tstart\tend\tcluster\thits\tstrand\n",
     .member_lines = false, .summarised = true, .value_range = false, .best_member = false},
    {.format = OutputFormat::kBest, .name = "best",
     .help = "each cluster's member of the greatest value, as read, and its number",
     .header = "",
     .member_lines = false, .summarised = false, .value_range = false, .best_member = true},
    {.format = OutputFormat::kLines, .name = "", .help = "", .header = "",
     .member_lines = true, .summarised = false, .value_range = false, .best_member = false},
    {.format = OutputFormat::kShard, .name = "", .help = "", .header = "",
     .member_lines = true, .summarised = false, .value_range = false, .best_member = false},
};
// clang-format on

}  // namespace

std::span<const OutputFormatRow> OutputFormatRows() { return kRows; }

const OutputFormatRow& RowOf(OutputFormat format) {
  for (const OutputFormatRow& row : kRows) {
    if (row.format == format) return row;
  }
  // A value that has no row gets the first one, the report's, so the reference returned is to a
  // table entry in either case.
  return kRows[0];
}

bool ReadOutputFormat(std::string_view text, OutputFormat& format) {
  for (const OutputFormatRow& row : kRows) {
    // Without the check for an empty name, an empty `text` would match the kLines row and be taken
    // as a format. On false `format` keeps its old value.
    if (!row.name.empty() && row.name == text) {
      format = row.format;
      return true;
    }
  }
  return false;
}

std::string OutputFormatNames() {
  std::vector<std::string_view> names;
  for (const OutputFormatRow& row : kRows) {
    if (!row.name.empty()) names.push_back(row.name);
  }
  return OneOf(names);
}

std::vector<std::string_view> SummarisedFormatNames() {
  std::vector<std::string_view> names;
  for (const OutputFormatRow& row : kRows) {
    // As the table stands, this gives clusters and bed.
    if (!row.name.empty() && row.summarised) names.push_back(row.name);
  }
  return names;
}

std::vector<std::string_view> FormatNamesWithHeaders() {
  std::vector<std::string_view> names;
  for (const OutputFormatRow& row : kRows) {
    // The report and best have names but an empty header, so this gives tsv, clusters and bed.
    if (!row.name.empty() && !row.header.empty()) names.push_back(row.name);
  }
  return names;
}

}  // namespace hitsweep
