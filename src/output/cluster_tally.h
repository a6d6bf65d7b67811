// What the tables write of a cluster's members beyond its bounds: the summary columns of -c and
// -o, and the member that -f best writes. Members are taken one at a time, in member order, from
// whichever sweep found them, so that every sweep and the gather write the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/input_format.h"
#include "base/output_format.h"
#include "base/summary_pairs.h"
#include "hits/record_text.h"
#include "hits/summary.h"
#include "hits/table.h"
#include "output/output.h"

namespace hitsweep {

// Where a member's input line is: its six fields as the hit format has them, or its name, which
// holds the line of a text format (or an alignment's BED6 line) through EncodeWord. `qname_after`
// says that such a name ends with a tab and a QNAME that is no part of the line (a shard's).
struct MemberLines {
  bool in_name = false;
  bool qname_after = false;
};

// What a run's tallies are made of: its pairs, its best member, where members' lines are, and
// the most bytes a tally may hold for one cluster (within a memory limit).
struct TallyPlan {
  std::vector<SummaryPair> summary;
  BestMember best = BestMember::kGreatest;
  MemberLines lines;
  std::size_t held_limit = SIZE_MAX;
};

// A member that could not be taken: the fault (its line being the `record_at` that Take was
// given, for the caller to turn into the input's line) and the text it names, kept.
struct TallyFault {
  SummaryFault fault;
  std::string text;
};

// The summary and the best member of one cluster at a time, for one thread.
class ClusterTally {
 public:
  // For `format`'s clusters: the pairs of the plan (for kClusters and kBed), the best member (for
  // kBest); inactive for the other forms, or with no pairs.
  ClusterTally(OutputFormat format, const TallyPlan& plan);

  // True when the clusters' lines need their members taken.
  bool active() const { return summary_.has_value() || best_wanted_; }

  // True when the tally holds something of every member (median, distinct, ...): a large
  // cluster's is then bounded by the plan's held_limit.
  bool holds_every_member() const { return holds_every_member_; }

  // Takes the next member, of `group`, whose texts are `record` and whose record is at
  // `record_at` in the input. False on a fault (see fault()), nothing of the member taken; once
  // the tally holds more than the plan's held_limit, the fault is kOutOfMemory.
  bool Take(const Group& group, const RecordText& record, std::uint64_t record_at);

  // Appends a tab and the summary's columns to the line that `out` ends with, before its line
  // feed; nothing without pairs. False when memory runs out.
  bool AppendSummary(OutputBlock& out);
  // Writes the best member's line, a tab, `number` and a line feed.
  void WriteBest(OutputBlock& out, std::uint64_t number) const;

  // Forgets the members, for the next cluster.
  void Clear();
  // The bytes held for the open cluster's members.
  std::size_t HeldBytes() const;
  const std::optional<TallyFault>& fault() const { return fault_; }

 private:
  // The member's fields in `fields_` (the line's words in `line_` when it is in the name).
  void SplitFields(const Group& group, const RecordText& record);
  void TakeBest(const Group& group, const RecordText& record);

  MemberLines lines_;
  std::size_t held_limit_;
  bool holds_every_member_ = false;
  std::optional<ClusterSummary> summary_;
  bool best_wanted_ = false;
  BestMember best_ = BestMember::kGreatest;
  bool best_is_number_ = false;
  bool any_member_ = false;
  double best_value_ = 0;
  std::string best_line_;
  std::string line_;
  std::vector<std::string_view> fields_;
  std::optional<TallyFault> fault_;
};

// The fault of the first member of `table`, in the order of its text (by record offset), that the
// summary of `plan` cannot take: a column past its line's end, or a word for a numeric operation.
// Every member is looked at once, on `threads` threads; the answer is the same for every number.
// The fault's line is the record's offset in the table's text. Nothing when every member fits.
std::optional<TallyFault> FirstMemberFault(const HitTable& table, const TallyPlan& plan,
                                           int threads);

// `fault` as the run's error: its member named on `line` of the text at `place`, the one way a
// fault of a member's column becomes an Error, whether met as the input is read, in a sweep or in
// a gather.
Error TallyFaultError(const TallyFault& fault, std::uint64_t line, const TextPlace& place);

// FirstMemberFault's error, named at `place`: the table's text lies there, and is
// `converted_from` converted when `reading` is a text format (for the hit format and alignments,
// empty: the table's text is the hit lines themselves).
std::optional<Error> FirstMemberError(const HitTable& table, const TallyPlan& plan, int threads,
                                      const ConvertOptions& reading,
                                      std::string_view converted_from, const TextPlace& place);

// The names of the summary's columns for --header, each "\tOP_COLUMN" (sum_5, count_distinct_2).
std::string SummaryHeader(const std::vector<SummaryPair>& summary);

}  // namespace hitsweep
