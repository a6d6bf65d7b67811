#include "output/cluster_tally.h"

#include <algorithm>

#include "base/byte_classes.h"
#include "base/thresholds.h"
#include "formats/convert.h"
#include "formats/text_format.h"
#include "hits/numbers.h"
#include "output/output_formats.h"

namespace hitsweep {

ClusterTally::ClusterTally(OutputFormat format, const TallyPlan& plan)
    : lines_(plan.lines),
      held_limit_(plan.held_limit),
      best_wanted_(RowOf(format).best_member),
      best_(plan.best) {
  if (!RowOf(format).summarised || plan.summary.empty()) return;
  summary_.emplace(plan.summary);
  for (const SummaryPair& pair : plan.summary) {
    holds_every_member_ = holds_every_member_ || HoldsEveryMember(pair.operation);
  }
}

// The views left in `fields_` point into the record and group or into `line_`, so they hold only
// until `line_` is written again or those texts go.
void ClusterTally::SplitFields(const Group& group, const RecordText& record) {
  fields_.clear();
  if (!lines_.in_name) {
    fields_.assign({record.name, group.sequence, MemberOrientation(group, record), record.start,
                    record.end, record.value});
    return;
  }
  line_.clear();
  DecodeWord(record.name, line_);
  std::string_view rest = line_;
  // "a\tb\tq" is cut to "a\tb" and gives two fields, so the QNAME cannot be reached as a column.
  if (lines_.qname_after) rest = rest.substr(0, rest.rfind('\t'));
  for (;;) {
    const std::size_t tab = rest.find('\t');
    fields_.push_back(rest.substr(0, tab));
    // Tested after the push, so the last word counts too: an empty line gives one empty field.
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
}

void ClusterTally::TakeBest(const Group& group, const RecordText& record) {
  double value = 0;
  const bool number = ReadNumberValue(record.value, value);
  // A number beats a word; of two numbers the strictly better, so that ties go to the first.
  const bool better =
      !any_member_ || (number && !best_is_number_) ||
      (number && (best_ == BestMember::kGreatest ? value > best_value_ : value < best_value_));
  // With kGreatest and the values x, 3, 3, 5, the line kept is that of x, then of the first 3,
  // then of 5.
  any_member_ = true;
  if (!better) return;
  best_is_number_ = number;
  best_value_ = value;
  best_line_.clear();
  if (lines_.in_name) {
    DecodeWord(record.name, best_line_);
    if (lines_.qname_after) best_line_.resize(best_line_.rfind('\t'));
    return;
  }
  for (const std::string_view field :
       {record.name, group.sequence, MemberOrientation(group, record), record.start, record.end}) {
    best_line_.append(field).push_back('\t');
  }
  best_line_.append(record.value);
}

bool ClusterTally::Take(const Group& group, const RecordText& record, std::uint64_t record_at) {
  if (best_wanted_) TakeBest(group, record);
  if (!summary_) return true;
  SplitFields(group, record);
  SummaryFault fault = summary_->Add(fields_, record_at);
  // Tested once the member is in, so the total can pass the limit by one member before Take
  // reports it.
  if (!fault && summary_->HeldBytes() > held_limit_) fault.kind = SummaryFault::Kind::kOutOfMemory;
  if (!fault) return true;
  // The text is copied because the fault's view may look into `line_`, which the next member
  // overwrites. The view is then emptied, and FirstMemberError points it at the copy.
  fault_ = TallyFault{fault, std::string(fault.text)};
  fault_->fault.text = {};
  return false;
}

bool ClusterTally::AppendSummary(OutputBlock& out) {
  if (!summary_) return true;
  line_.clear();
  if (!summary_->Write(line_)) {
    SummaryFault fault;
    fault.kind = SummaryFault::Kind::kOutOfMemory;
    fault_ = TallyFault{fault, ""};
    return false;
  }
  // The line ends with its line feed: the columns go before it.
  char* const end = out.Room(line_.size() + 2);
  if (end == nullptr) return false;
  // Steps back onto the old line feed, which the tab replaces, so the line must still be in the
  // block with its line feed last. The line grows by the columns and one tab.
  out.Advance(end - 1);
  out.Append('\t');
  out.Append(line_);
  out.Append('\n');
  return !out.failed();
}

void ClusterTally::WriteBest(OutputBlock& out, std::uint64_t number) const {
  PrintPieces(out, {best_line_, "\t", NumberText(number)});
}

// The old best line and value stay, but with `any_member_` false the next member replaces them
// whatever its value.
void ClusterTally::Clear() {
  if (summary_) summary_->Clear();
  any_member_ = false;
  best_is_number_ = false;
}

// Capacities, not sizes: strings kept for reuse still count after Clear.
std::size_t ClusterTally::HeldBytes() const {
  return (summary_ ? summary_->HeldBytes() : 0) + best_line_.capacity() + line_.capacity();
}

namespace {

// True when no member of the hit format can fail `summary`: its six fields are always there,
// and the reader has checked that the coordinates and the value are finite numbers.
bool EveryHitFits(const std::vector<SummaryPair>& summary) {
  constexpr std::uint32_t kFields = 6;
  constexpr std::uint32_t kFirstNumber = 4;  // start, end, value
  for (const SummaryPair& pair : summary) {
    // Column 7 fails for any operation, and column 2 for a numeric one; column 5 passes for both.
    if (pair.column > kFields || (ReadsNumbers(pair.operation) && pair.column < kFirstNumber)) {
      return false;
    }
  }
  return true;
}

// The group of `table` that holds hit `hit`.
std::size_t GroupOfHit(const HitTable& table, std::size_t hit) {
  const PlacedGroup* const groups = table.groups.data();
  const PlacedGroup* const after =
      std::upper_bound(groups, groups + table.group_count(), hit,
                       [](std::size_t h, const PlacedGroup& group) { return h < group.first; });
  return static_cast<std::size_t>(after - groups) - 1;
}

// The answer of a walk of the members in the order of their lines, when it could give one.
struct TextOrderFault {
  bool decided = false;
  std::optional<TallyFault> fault;
};

// The first fault of a member whose line stands in `text` from `begin` to `end` (at line
// starts), each line one record whose name is its first word; `named` false when a line has none.
std::optional<TallyFault> FirstFaultOfLines(std::string_view text, std::size_t begin,
                                            std::size_t end, ClusterTally& tally, bool& named) {
  const Group group;
  RecordText record;
  while (begin < end) {
    const std::size_t line_end = std::min(text.find('\n', begin), end);
    std::size_t name_end = begin;
    while (name_end < line_end && !IsSpace(static_cast<unsigned char>(text[name_end]))) {
      ++name_end;
    }
    if (name_end == begin) {
      named = false;
      return std::nullopt;
    }
    record.name = text.substr(begin, name_end - begin);
    tally.Clear();
    if (!tally.Take(group, record, begin)) return tally.fault();
    begin = line_end + 1;
  }
  return std::nullopt;
}

// The lines of `text` from `begin` to `end`, the last counted when it lacks its line feed.
std::uint64_t LinesIn(std::string_view text, std::size_t begin, std::size_t end) {
  const auto feeds =
      static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                            text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  return feeds + (end > begin && text[end - 1] != '\n' ? 1 : 0);
}

// Where a member's line is its name, the members looked at in the order of the table's text,
// which streams through memory where the table's order jumps about it: decided when the text
// holds one named record a line and the table every one of them (a shard's table holds fewer).
TextOrderFault FirstFaultInTextOrder(const HitTable& table, const TallyPlan& checking,
                                     int threads) {
  const std::string_view text = table.text.view();
  const std::size_t piece_count = std::max<std::size_t>(
      1, std::min(text.size() / limits::kLeastChunk, 4 * static_cast<std::size_t>(threads)));
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < piece_count; ++i) {
    const std::size_t at = text.find('\n', std::max(starts.back(), text.size() / piece_count * i));
    if (at == std::string_view::npos || at + 1 >= text.size()) break;
    if (at + 1 > starts.back()) starts.push_back(at + 1);
  }
  starts.push_back(text.size());
  const std::size_t pieces = starts.size() - 1;
  std::vector<std::optional<TallyFault>> faults(pieces);
  std::vector<std::uint64_t> lines(pieces, 0);
  std::vector<char> named(pieces, 1);
#pragma omp parallel num_threads(threads)
  {
    ClusterTally tally(OutputFormat::kClusters, checking);
#pragma omp for schedule(dynamic, 1)
    for (std::size_t p = 0; p < pieces; ++p) {
      lines[p] = LinesIn(text, starts[p], starts[p + 1]);
      bool all_named = true;
      faults[p] = FirstFaultOfLines(text, starts[p], starts[p + 1], tally, all_named);
      named[p] = all_named ? 1 : 0;
    }
  }
  TextOrderFault answer;
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < pieces; ++p) {
    if (named[p] == 0) return answer;
    total += lines[p];
    if (faults[p] && !answer.fault) answer.fault = std::move(faults[p]);
  }
  answer.decided = total == table.hits.size();
  if (!answer.decided) answer.fault.reset();
  return answer;
}

}  // namespace

std::optional<TallyFault> FirstMemberFault(const HitTable& table, const TallyPlan& plan,
                                           int threads) {
  std::optional<TallyFault> first;
  if (plan.summary.empty() || (!plan.lines.in_name && EveryHitFits(plan.summary))) return first;
  TallyPlan checking = plan;
  checking.held_limit = SIZE_MAX;
  if (plan.lines.in_name) {
    TextOrderFault in_text_order = FirstFaultInTextOrder(table, checking, threads);
    if (in_text_order.decided) return std::move(in_text_order.fault);
  }
  const char* const input = table.text.begin();
  const std::size_t hits = table.hits.size();
  // In the sweep's pieces of hits rather than by groups: a genome has a few dozen groups of
  // millions.
  const auto pieces =
      static_cast<std::ptrdiff_t>((hits + limits::kPieceHits - 1) / limits::kPieceHits);
#pragma omp parallel num_threads(threads)
  {
    ClusterTally tally(OutputFormat::kClusters, checking);
    std::optional<TallyFault> mine;
#pragma omp for schedule(dynamic, 1)
    for (std::ptrdiff_t p = 0; p < pieces; ++p) {
      const std::size_t begin = static_cast<std::size_t>(p) * limits::kPieceHits;
      const std::size_t end = std::min(hits, begin + limits::kPieceHits);
      std::size_t g = GroupOfHit(table, begin);
      Group group = table.GroupAt(g);
      for (std::size_t i = begin; i < end; ++i) {
        while (i >= group.first + group.count) group = table.GroupAt(++g);
        const Hit& hit = table.hits[i];
        if (mine && mine->fault.line < hit.record.name_at) continue;
        tally.Clear();
        if (!tally.Take(group, FindRecordText(input, group, hit), hit.record.name_at)) {
          mine = tally.fault();
        }
      }
    }
#pragma omp critical
    if (mine && (!first || mine->fault.line < first->fault.line)) first = std::move(mine);
  }
  return first;
}

std::optional<Error> FirstMemberError(const HitTable& table, const TallyPlan& plan, int threads,
                                      const ConvertOptions& reading,
                                      std::string_view converted_from, const TextPlace& place) {
  std::optional<TallyFault> fault = FirstMemberFault(table, plan, threads);
  if (!fault) return std::nullopt;
  std::uint64_t line = LineOfOffset(table.text.view(), fault->fault.line);
  // A converted text holds a line a record.
  if (reading.kind() == InputKind::kConvertedText)
    line = LineOfRecord(converted_from, reading, line - 1);
  return TallyFaultError(*fault, line, place);
}

Error TallyFaultError(const TallyFault& fault, std::uint64_t line, const TextPlace& place) {
  SummaryFault named = fault.fault;
  named.text = fault.text;
  named.line = line;
  Error error = SummaryError(named, "");
  FailedAt(place, error);
  return error;
}

// Each name brings its own leading tab, so the result can be appended directly to a header line.
std::string SummaryHeader(const std::vector<SummaryPair>& summary) {
  std::string names;
  for (const SummaryPair& pair : summary) {
    names.push_back('\t');
    names.append(OperationName(pair.operation)).push_back('_');
    names.append(std::to_string(pair.column));
  }
  return names;
}

}  // namespace hitsweep
