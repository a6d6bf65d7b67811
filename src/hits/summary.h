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

// What an operation's result is: a number (sum, mean, median, min, max, absmin, absmax, stdev),
// a count (count, count_distinct) or a text (first, last, distinct, collapse, mode).
enum class ResultKind : std::uint8_t { kNumber, kCount, kText };

// The operations: one row each, from which -o's names, the lists that --help and the usage errors
// give, and what each operation needs derive. An operation is its row and its case in the
// accumulation of a column (summary.cpp).
struct OperationRow {
  SummaryOperation operation;
  // As -o takes it ("count_distinct", "absmin", ...).
  std::string_view name;
  // kNumber for the operations that read their column as numbers: they leave out a member whose
  // column is "." (every format's missing value), and of a cluster with no number among its
  // members they write ".".
  ResultKind result;
  // True for the operations that hold something of every member until the cluster is written;
  // the others hold a fixed state and the texts of one member at most.
  bool holds_every_member;
};

// Every row, in the order -o's list gives them.
std::span<const OperationRow> OperationRows();
const OperationRow& RowOf(SummaryOperation operation);
// The names that -o takes, as a message lists them: "count, count_distinct, ... or mode".
std::string OperationNames();

inline std::string_view OperationName(SummaryOperation operation) { return RowOf(operation).name; }
inline bool ReadsNumbers(SummaryOperation operation) {
  return RowOf(operation).result == ResultKind::kNumber;
}
inline bool HoldsEveryMember(SummaryOperation operation) {
  return RowOf(operation).holds_every_member;
}
inline ResultKind ResultKindOf(SummaryOperation operation) { return RowOf(operation).result; }

// Reads the list of columns (column numbers from 1 separated by commas) and the list of
// operations (names separated by commas), and pairs them as bedtools merge does: one operation
// applies to every column, one column takes every operation, and lists of equal length pair in
// order. Returns the pairs in the order of their output columns; on a usage error returns false
// with `problem` set to its message (without the "hitsweep: " prefix), built by error.h.
bool ParseSummaryLists(std::string_view columns, std::string_view operations,
                       std::vector<SummaryPair>& pairs, std::string& problem);
// The same for lists already cut into items: column numbers, and operation names, which are
// checked. An empty list pairs with none.
bool PairSummaryLists(std::span<const std::uint32_t> columns,
                      std::span<const std::string_view> operations, std::vector<SummaryPair>& pairs,
                      std::string& problem);

// Why a member could not be added. `text` points into the member's fields handed to Add, so it
// lives as long as they do.
struct SummaryFault {
  enum class Kind : std::uint8_t {
    kNone,
    kNotANumber,     // `text`, in `column`, is neither a number nor "." for `operation`
    kOutOfRange,     // `text`, in `column`, is a number too large for a 64-bit float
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
// a number for OP", "FILE:LINE: column N 'TEXT' is out of the range of a 64-bit float", the missing
// column's message, or out of memory.
Error SummaryError(const SummaryFault& fault, std::string file);

// A member's field for a caller that holds numbers as numbers (a data frame's column): its text,
// and, with `has_number`, the number it stands for, which the summary takes instead of reading the
// text: NaN for a missing one (as "."), an infinity for a text that is no number.
struct SummaryField {
  std::string_view text;
  bool has_number = false;
  double number = 0;
};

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
  // fault nothing of the member is added; a member with a text that is neither a number nor "."
  // for a numeric operation is named by the first pair, in output order, that reads that column
  // as numbers.
  SummaryFault Add(std::span<const std::string_view> fields, std::uint64_t line);
  // The same for fields whose numbers the caller may have read.
  SummaryFault Add(std::span<const SummaryField> fields, std::uint64_t line);
  // Appends the results of the members added since the last Clear, one a pair in pair order,
  // separated by tabs (no tab before the first or after the last). Numbers are written as a
  // stream writes a double with a precision of 10 (printf's %.10g), counts as integers. Returns
  // false when memory runs out, with `out` holding part of the results. A summary of no members
  // writes what bedtools never has to: 0 for counts and sums, "." for the rest.
  bool Write(std::string& out);

  // Pair `pair`'s result over the members added since the last Clear, at least one, for callers
  // that keep numbers as numbers; each for the pairs of its ResultKind. The number is the one
  // whose text Write writes, NaN where Write writes "."; the text is appended to `out`. False when
  // memory runs out.
  bool Number(std::size_t pair, double& number);
  bool Count(std::size_t pair, std::uint64_t& count);
  bool AppendText(std::size_t pair, std::string& out);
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
  // Reads the member's fields, `field_at(i)` giving column i + 1 as a SummaryField, and adds it.
  template <typename FieldAt>
  SummaryFault AddMember(std::size_t field_count, FieldAt field_at, std::uint64_t line);
  // Appends the result of pair `pair`; false when memory runs out.
  bool AppendResult(std::size_t pair, std::string& out);

  std::vector<SummaryPair> pairs_;
  std::vector<Column> columns_;      // one for each column that a pair reads
  std::vector<std::size_t> column_;  // for each pair, its entry in columns_
  std::uint64_t members_ = 0;
};

}  // namespace hitsweep
