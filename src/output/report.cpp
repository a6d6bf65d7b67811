#include "output/report.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "base/thresholds.h"
#include "formats/text_format.h"
#include "hits/look_ahead.h"
#include "hits/number_format.h"
#include "hits/numbers.h"
#include "hits/record_text.h"
#include "hits/report_form.h"
#include "output/output_formats.h"
#include "output/shard_form.h"

namespace hitsweep {

namespace {

using namespace std::string_view_literals;

// The digits of a coordinate as the file has them (checked when it was read), unless they carry
// leading zeros.
char* WriteCoordinate(std::string_view text, char* out) {
  if (text.size() > 1 && text[0] == '0') {
    std::uint64_t value = 0;
    (void)ParseCoordinate(text, value);
    return FormatUnsigned(value, out);
  }
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Copies `n` bytes in 16-byte blocks: may read up to 15 bytes past the source (the input text has
// room after it) and write up to 15 past the destination (the caller asked for that much room).
inline char* CopyBlocks(char* to, std::string_view from) {
  for (std::size_t i = 0; i < from.size(); i += 16) std::memcpy(to + i, from.data() + i, 16);
  return to + from.size();
}

// Room asked for past a line that is copied in 16-byte blocks.
constexpr std::size_t kBlockSlack = 16;

// The report line of a hit whose record is in report form: the record's own bytes, with the value
// moved in front of the coordinates.
inline void PrintReportFormLine(OutputBlock& out, const char* input, const Hit& hit) {
  const ReportFormPieces pieces = ReportFormPieces::Of(input, hit.record, DigitCount(hit.start));
  // A value formatted again takes at most kMaxValueText bytes.
  const std::size_t line =
      pieces.head.size() + kMaxValueText + pieces.value.size() + pieces.coordinates.size() + 2;
  char* p = out.Room(line + kBlockSlack);
  if (p == nullptr) return;
  p = CopyBlocks(p, pieces.head);
  p = hit.record.ValueFormattedAgain() ? FormatValue(pieces.value, p) : CopyBlocks(p, pieces.value);
  *p++ = '\t';
  p = CopyBlocks(p, pieces.coordinates);
  *p++ = '\n';
  out.Advance(p);
}

// The report line of a member given by its texts, its numbers formatted.
void PrintFormattedLine(OutputBlock& out, const Group& group, const RecordText& record) {
  // Coordinates are the digits of the file (at most 20 once leading zeros are gone, and only
  // then copied), values at most kMaxValueText, and five tabs and a line feed.
  const std::string_view orientation = MemberOrientation(group, record);
  const std::size_t texts = record.name.size() + group.sequence.size() + orientation.size() +
                            record.start.size() + record.end.size();
  char* p = out.Room(texts + std::max(kMaxValueText, record.value.size()) + 6);
  if (p == nullptr) return;
  for (const std::string_view piece :
       {record.name, "\t"sv, group.sequence, "\t"sv, orientation, "\t"sv}) {
    p = std::copy(piece.begin(), piece.end(), p);
  }
  p = record.value_as_written ? std::copy(record.value.begin(), record.value.end(), p)
                              : FormatValue(record.value, p);
  *p++ = '\t';
  p = WriteCoordinate(record.start, p);
  *p++ = '\t';
  p = WriteCoordinate(record.end, p);
  *p++ = '\n';
  out.Advance(p);
}

// Kept inline: it runs once per hit of the report.
inline void PrintReportLine(OutputBlock& out, const char* input, const Group& group,
                            const Hit& hit) {
  if (hit.record.InReportForm()) {
    PrintReportFormLine(out, input, hit);
  } else {
    PrintFormattedLine(out, group, FindRecordText(input, group, hit));
  }
}

// Calls `visit` with each member in turn. The records of a small cluster are still in cache from
// the sweep that read them; those of a large one are not, so they are fetched again ahead of their
// turn.
template <typename Visit>
void ForEachMember(std::span<const Hit> members, const char* input, Visit visit) {
  if (members.size() <= limits::kFetchedCluster) {
    for (const Hit& hit : members) visit(hit);
    return;
  }
  RecordFetcher records(input);
  for (std::size_t i = 0; i < members.size(); ++i) {
    records.Before(i, members);
    visit(members[i]);
  }
}

// Writes `pieces` one after the other, then `number` and a line feed.
void PrintLine(OutputBlock& out, std::initializer_list<std::string_view> pieces,
               std::uint64_t number) {
  std::size_t most = 21;
  for (const std::string_view piece : pieces) most += piece.size();
  char* p = out.Room(most);
  if (p == nullptr) return;
  for (const std::string_view piece : pieces) p = std::copy(piece.begin(), piece.end(), p);
  p = FormatUnsigned(number, p);
  *p++ = '\n';
  out.Advance(p);
}

void PrintReportHeader(OutputBlock& out, const Group& group, const ClusterBounds& cluster) {
  static constexpr std::string_view kHeader = "Cluster: slc";
  // The header, three numbers, the sequence, a space, two dots, a space and a line feed.
  char* p = out.Room(kHeader.size() + 3 * 20 + group.sequence.size() + 5);
  if (p == nullptr) return;
  p = std::copy(kHeader.begin(), kHeader.end(), p);
  p = FormatUnsigned(cluster.number, p);
  *p++ = ' ';
  p = std::copy(group.sequence.begin(), group.sequence.end(), p);
  *p++ = ' ';
  p = FormatUnsigned(cluster.start, p);
  *p++ = '.';
  *p++ = '.';
  p = FormatUnsigned(cluster.end, p);
  *p++ = '\n';
  out.Advance(p);
}

void PrintTsvLine(OutputBlock& out, const Group& group, const RecordText& record,
                  std::uint64_t number) {
  PrintLine(out,
            {record.name, "\t", group.sequence, "\t", MemberOrientation(group, record), "\t",
             record.start, "\t", record.end, "\t", record.value, "\t"},
            number);
}

// The line of a text format that a hit was read from, which its name holds (EncodeWord with '%'
// escaped), and the cluster's number.
void PrintSourceLine(OutputBlock& out, std::string_view name, std::uint64_t number) {
  char* p = out.Room(name.size() + 22);
  if (p == nullptr) return;
  p = DecodeWordTo(name, p);
  *p++ = '\t';
  p = FormatUnsigned(number, p);
  *p++ = '\n';
  out.Advance(p);
}

// The value's text of a hit: where the record says it is when the record is in report form,
// else found in the record.
std::string_view ValueText(const char* input, const Group& group, const Hit& hit) {
  if (hit.record.InReportForm()) return ReportFormValue(input, hit.record);
  return FindRecordText(input, group, hit).value;
}

// The ValueTexts of a cluster's members, whose texts stay in `input`; values that are not numbers
// are left out, and both texts are empty when no member has a number.
ValueTexts RangeOfMembers(std::span<const Hit> members, const char* input, const Group& group) {
  ValueTexts texts;
  bool any = false;
  double least = 0;
  double greatest = 0;
  ForEachMember(members, input, [&](const Hit& hit) {
    const std::string_view text = ValueText(input, group, hit);
    double value = 0;
    if (!ReadNumberValue(text, value)) return;
    if (!any || value < least) least = value, texts.least = text;
    if (!any || value > greatest) greatest = value, texts.greatest = text;
    any = true;
  });
  return texts;
}

void PrintClustersLine(OutputBlock& out, const Group& group, const ClusterBounds& cluster,
                       std::uint64_t members, ValueTexts values) {
  PrintPieces(out, {NumberText(cluster.number), "\t", group.sequence, "\t", group.orientation, "\t",
                    NumberText(cluster.start), "\t", NumberText(cluster.end), "\t",
                    NumberText(members), "\t", values.least, "\t", values.greatest});
}

// BED's strand: the orientation when it is one of BED's two, else unknown.
std::string_view BedStrand(std::string_view orientation) {
  return orientation == "+" || orientation == "-" ? orientation : ".";
}

void PrintBedLine(OutputBlock& out, const Group& group, const ClusterBounds& cluster,
                  std::uint64_t members) {
  PrintPieces(out, {group.sequence, "\t", NumberText(cluster.start), "\t", NumberText(cluster.end),
                    "\tslc", NumberText(cluster.number), "\t", NumberText(members), "\t",
                    BedStrand(group.orientation)});
}

}  // namespace

bool ValueRange::Take(std::string_view text) {
  double value = 0;
  if (!ReadNumberValue(text, value)) return false;
  if (!any_ || value < least_) {
    least_ = value;
    least_text_.assign(text);
  }
  if (!any_ || value > greatest_) {
    greatest_ = value;
    greatest_text_.assign(text);
  }
  any_ = true;
  return true;
}

void WriteHeader(OutputFormat format, Output& out, const std::vector<SummaryPair>& summary) {
  const std::string_view line = RowOf(format).header;
  if (line.empty()) return;
  OutputBlock block;
  block.Append(line.substr(0, line.size() - 1));
  block.Append(SummaryHeader(summary));
  block.Append('\n');
  out.Write(block);
}

void PrintClusterStart(OutputFormat format, OutputBlock& out, const Group& group,
                       const ClusterBounds& cluster, std::uint64_t members) {
  if (format == OutputFormat::kReport) PrintReportHeader(out, group, cluster);
  if (format == OutputFormat::kShard) {
    PrintShardCluster(out, group.sequence, group.orientation, cluster.start, cluster.end, members);
  }
}

void PrintMember(OutputFormat format, OutputBlock& out, const Group& group,
                 const RecordText& record, std::uint64_t number) {
  switch (format) {
    case OutputFormat::kReport:
      PrintFormattedLine(out, group, record);
      return;
    case OutputFormat::kTsv:
      PrintTsvLine(out, group, record, number);
      return;
    case OutputFormat::kLines:
      PrintSourceLine(out, record.name, number);
      return;
    case OutputFormat::kShard:
      PrintShardHit(out, record, group.any_orientation);
      return;
    case OutputFormat::kClusters:
    case OutputFormat::kBed:
    case OutputFormat::kBest:
      return;
  }
}

void PrintClusterEnd(OutputFormat format, OutputBlock& out, const Group& group,
                     const ClusterBounds& cluster, std::uint64_t members, ValueTexts values,
                     ClusterTally* tally) {
  if (format == OutputFormat::kReport) out.Append('\n');
  if (format == OutputFormat::kClusters) PrintClustersLine(out, group, cluster, members, values);
  if (format == OutputFormat::kBed) PrintBedLine(out, group, cluster, members);
  if (tally == nullptr) return;
  if (format == OutputFormat::kBest) tally->WriteBest(out, cluster.number);
  (void)tally->AppendSummary(out);
}

void PrintCluster(OutputFormat format, OutputBlock& out, const char* input, const Group& group,
                  const Cluster& cluster, ClusterTally* tally) {
  const ClusterBounds bounds{cluster.number, cluster.start, cluster.end};
  const std::uint64_t members = cluster.members.size();
  ValueTexts values;
  if (tally != nullptr && tally->active()) {
    tally->Clear();
    bool taken = true;
    ForEachMember(cluster.members, input, [&](const Hit& hit) {
      taken = taken && tally->Take(group, FindRecordText(input, group, hit), hit.record.name_at);
    });
    if (!taken) return;
  }
  PrintClusterStart(format, out, group, bounds, members);
  switch (format) {
    case OutputFormat::kReport:
      ForEachMember(cluster.members, input,
                    [&](const Hit& hit) { PrintReportLine(out, input, group, hit); });
      break;
    case OutputFormat::kTsv:
      ForEachMember(cluster.members, input, [&](const Hit& hit) {
        if (hit.record.InReportForm()) {
          // Single tabs between the fields: the record's own bytes are the line up to the number.
          PrintLine(out, {WholeRecord(input, hit.record), "\t"}, cluster.number);
        } else {
          PrintTsvLine(out, group, FindRecordText(input, group, hit), cluster.number);
        }
      });
      break;
    case OutputFormat::kLines:
      ForEachMember(cluster.members, input, [&](const Hit& hit) {
        PrintSourceLine(out, FindRecordText(input, group, hit).name, cluster.number);
      });
      break;
    case OutputFormat::kShard:
      ForEachMember(cluster.members, input, [&](const Hit& hit) {
        PrintShardHit(out, FindRecordText(input, group, hit), group.any_orientation);
      });
      break;
    case OutputFormat::kClusters:
      values = RangeOfMembers(cluster.members, input, group);
      break;
    case OutputFormat::kBed:
    case OutputFormat::kBest:
      break;
  }
  PrintClusterEnd(format, out, group, bounds, members, values, tally);
}

}  // namespace hitsweep
