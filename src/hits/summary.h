// Cluster summaries: the lists of columns and operations read and paired, each (column, operation)
// accumulated over a cluster's members in member order, and its result written as bedtools merge
// -c COLUMNS -o OPERATIONS writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/memory.h"
#include "base/summary_pairs.h"

namespace hitsweep {

// The operation's name as the list spells it ("count_distinct", "absmin", ...).
std::string_view OperationName(SummaryOperation operation);
// True for the operations that read their column as numbers: sum, mean, median, min, max, absmin,
// absmax, stdev.
bool ReadsNumbers(SummaryOperation operation);
// True for the operations that hold something of every member until the cluster is written:
// median, distinct, collapse, mode, count_distinct. The others hold a fixed state and the texts
// of one member at most.
bool HoldsEveryMember(SummaryOperation operation);

// Reads the list of columns (column numbers from 1 separated by commas) and the list of
// operations (names separated by commas), and pairs them as bedtools merge does: one operation
// applies to every column, one column takes every operation, and lists of equal length pair in
// order. Returns the pairs in the order of their output columns; on a usage error returns false
// with `problem` set to its message (without the "hitsweep: " prefix), built by error.h.
bool ParseSummaryLists(std::string_view columns, std::string_view operations,
                       std::vector<SummaryPair>& pairs, std::string& problem);

// Why a member could not be added. `text` points into the member's fields handed to Add, so it
// lives as long as they do.
struct SummaryFault {
  enum class Kind : std::uint8_t {
    kNone,
    kNotANumber,     // `text`, in `column`, is not a finite number for `operation`
    kMissingColumn,  // the member has `field_count` fields, fewer than `column`
    kOutOfMemory,
  };
  Kind kind = Kind::kNone;
  std::uint64_t line = 0;  // the member's line, as Add was given it
  std::uint32_t column = 0;
  SummaryOperation operation = SummaryOperation::kCount;
  std::string_view text;
  std::size_t field_count = 0;

  explicit operator bool() const { return kind != Kind::kNone; }
};

// The run's error for `fault`, in the input named `file`: "FILE:LINE: column N is 'TEXT', expected
// a number for OP", the missing column's message, or out of memory.
Error SummaryError(const SummaryFault& fault, std::string file);

// The summary of one cluster at a time: Add each member in member order, Write the results, Clear
// for the next cluster. Each column is read once a member, however many operations use it. What
// it holds of every member (see HoldsEveryMember) is in blocks of the run's memory budget, and
// HeldBytes tells how many bytes they reserve, so that the caller can count them against a limit.
class ClusterSummary {
 public:
  explicit ClusterSummary(std::vector<SummaryPair> pairs);
  ClusterSummary(ClusterSummary&&) noexcept;
  ClusterSummary& operator=(ClusterSummary&&) noexcept;
  ~ClusterSummary();

  // Adds a member whose fields are `fields` (fields[0] is column 1) and which is on `line`. On a
  // fault nothing of the member is added; a member with a text that is not a number for a numeric
  // operation is named by the first pair, in output order, that reads that column as numbers.
  SummaryFault Add(std::span<const std::string_view> fields, std::uint64_t line);
  // Appends the results of the members added since the last Clear, one a pair in pair order,
  // separated by tabs (no tab before the first or after the last). Numbers are written as a
  // stream writes a double with a precision of 10 (printf's %.10g), counts as integers. Returns
  // false when memory runs out, with `out` holding part of the results. A summary of no members
  // writes what bedtools never has to: 0 for counts and sums, "." for the rest.
  bool Write(std::string& out);
  // Forgets the members, keeping the room that holds them for the next cluster.
  void Clear();
  // Forgets the members and gives back every block.
  void Release();

  // The bytes of the blocks that the summary holds now.
  std::size_t HeldBytes() const;
  std::uint64_t members() const { return members_; }
  const std::vector<SummaryPair>& pairs() const { return pairs_; }

 private:
  struct Column;
  // Appends the result of `operation` over `column`; false when memory runs out.
  bool AppendResult(Column& column, SummaryOperation operation, std::string& out);

  std::vector<SummaryPair> pairs_;
  std::vector<Column> columns_;      // one for each column that a pair reads
  std::vector<std::size_t> column_;  // for each pair, its entry in columns_
  std::uint64_t members_ = 0;
};

}  // namespace hitsweep
