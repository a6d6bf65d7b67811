// The cluster report: one block per cluster (a header line, one line per hit, an empty line), or
// one of the table forms.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fields.h"
#include "group_layout.h"
#include "hit.h"
#include "output.h"
#include "record.h"

namespace hitsweep {

// Longest text FormatValue and FormatDouble write.
inline constexpr std::size_t kMaxValueText = 32;

// Writes `value` in the default notation of a C++ stream (printf's %g: six significant digits,
// fixed notation for decimal exponents from -4 to 5, scientific otherwise, trailing zeros
// dropped). Needs kMaxValueText bytes at `out`; returns the end of what it wrote.
char* FormatDouble(double value, char* out);

// The same for a `value` text of the hit file, which must be a valid, finite decimal number.
// Numbers of up to six significant digits are written from their digits, without converting them
// to binary and back; the result is the same as FormatDouble of the number read.
char* FormatValue(std::string_view text, char* out);

// Writes the decimal form of `number`; needs 20 bytes at `out`.
char* FormatUnsigned(std::uint64_t number, char* out);

// One hit line: name, sequence, orientation, value, start, end, separated by tabs. `input` is the
// text the hit was read from.
void PrintHit(Output& out, const char* input, const Group& group, const Hit& hit);

// The forms of the output: the report's blocks, the hits with their cluster number, or one line
// per cluster.
enum class ReportFormat { kReport, kTsv, kClusters };

// One block: "Cluster: slcN SEQUENCE START..END", the members' lines, an empty line.
// `members` is not empty.
void PrintCluster(Output& out, const char* input, const Group& group, std::uint64_t cluster_number,
                  std::uint64_t cluster_start, std::uint64_t cluster_end,
                  std::span<const Hit> members);

// One cluster in `format`: the block of PrintCluster; for kTsv a line per member, its six fields
// as they were read and the cluster's number, tab-separated; for kClusters one line, "NUMBER
// SEQUENCE ORIENTATION START END HITS", tab-separated.
void PrintClusterAs(ReportFormat format, Output& out, const char* input, const Group& group,
                    std::uint64_t cluster_number, std::uint64_t cluster_start,
                    std::uint64_t cluster_end, std::span<const Hit> members);

}  // namespace hitsweep
