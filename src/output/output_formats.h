// The output formats: one row each, from which -f's names, the lists that --help and the usage
// errors give, the line of column names of --header and what each format needs of the sweep
// derive. A format is its row, its writer (report.cpp) and its tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_format.h"

namespace hitsweep {

struct OutputFormatRow {
  OutputFormat format;
  // As -f takes it; empty for the forms a run picks itself (kLines for a text format's tsv,
  // kShard for a shard).
  std::string_view name;
  // What --help says of it after its name, in parentheses.
  std::string_view help;
  // The line of column names that --header begins it with, with its line feed; empty when it has
  // none (the report; a shard's leaves it to the gather; best's and a text format's tsv's columns
  // are the input's).
  std::string_view header;
  // It writes a line for each member: a large cluster can then be written in parts.
  bool member_lines;
  // Its line of a cluster ends with the summary columns of -c and -o.
  bool summarised;
  // Its line of a cluster holds the least and the greatest value of the members.
  bool value_range;
  // Its line of a cluster is the cluster's best member.
  bool best_member;
};

// Every row, in the order -f's list gives them.
std::span<const OutputFormatRow> OutputFormatRows();
const OutputFormatRow& RowOf(OutputFormat format);

// Reads the name of a format as -f takes it; false for any other text.
bool ReadOutputFormat(std::string_view text, OutputFormat& format);
// The names that -f takes, as a message lists them: "report, tsv, ... or best".
std::string OutputFormatNames();
// The names, as -f takes them, of the formats whose lines end with the summary columns, and of
// those that --header begins with a line of column names.
std::vector<std::string_view> SummarisedFormatNames();
std::vector<std::string_view> FormatNamesWithHeaders();

}  // namespace hitsweep
