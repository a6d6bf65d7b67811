// The summary lists read and paired, each operation's results and errors as rows of (operation,
// values, expected), the faults a member can have, the bytes held, and random clusters against
// bedtools merge itself.
#include "hits/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hits/numbers.h"

namespace hitsweep {
namespace {

using Op = SummaryOperation;

// A row with pairs must be read into just those pairs, and a row without must be refused with its
// full message. The messages have long shared endings, so a row holds only the part that differs
// and the loop appends the ending.
TEST(ParseSummaryLists, PairsAndProblems) {
  // A row holds the two texts as given on the command line, the pairs they should make, and the
  // start of the message when they make none.
  struct Case {
    const char* columns;
    const char* operations;
    std::vector<SummaryPair> pairs;  // empty when the lists are refused
    // The start of the message, up to where the shared ending takes over; it is "" for lists that
    // are read, where it is not looked at.
    const char* problem;
  };
  // It starts with a space because it follows a count: "2 columns and 3" becomes "2 columns and 3
  // operations do not pair: ...".
  const std::string pairing_rest =
      " operations do not pair: give one operation for each column, one operation for all the "
      "columns, or one column for all the operations";
  // It starts with the quote that closes the refused text, so "columns '4-5" becomes "columns
  // '4-5' is not a list of column numbers ...". The whole list is quoted, as "5," shows, not just
  // its bad part.
  const std::string not_columns = "' is not a list of column numbers from 1, separated by commas";
  // This ending also starts with the closing quote. Here only the refused name is quoted: "sum,"
  // gives an empty name between the quotes, for the nothing after the comma.
  const std::string not_operation =
      "' is not one of count, count_distinct, sum, mean, median, min, max, absmin, absmax, stdev, "
      "first, last, distinct, collapse or mode";
  // clang-format off
  const Case cases[] = {
      {"5", "sum", {{5, Op::kSum}}, ""},
      {"5,4", "count", {{5, Op::kCount}, {4, Op::kCount}}, ""},
      {"5", "first,last,mode", {{5, Op::kFirst}, {5, Op::kLast}, {5, Op::kMode}}, ""},
      {"5,4,6", "sum,mean,count", {{5, Op::kSum}, {4, Op::kMean}, {6, Op::kCount}}, ""},
      {"5,5", "collapse", {{5, Op::kCollapse}, {5, Op::kCollapse}}, ""},
      {"4294967295", "absmin", {{4294967295u, Op::kAbsMin}}, ""},
      {"5,4", "sum,count,mean", {}, "2 columns and 3"},
      {"1,2,3", "sum,count", {}, "3 columns and 2"},
      {"0", "sum", {}, "columns '0"},
      {"x", "sum", {}, "columns 'x"},
      {"4-5", "sum", {}, "columns '4-5"},
      {"", "sum", {}, "columns '"},
      {"5,", "sum", {}, "columns '5,"},
      {"+5", "sum", {}, "columns '+5"},
      {" 5", "sum", {}, "columns ' 5"},
      {"4294967296", "sum", {}, "columns '4294967296"},
      {"5", "Sum", {}, "operation 'Sum"},
      {"5", "sum,", {}, "operation '"},
      {"5", "antimode", {}, "operation 'antimode"},
      {"5", "", {}, "operation '"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Both outputs are new for each case, so nothing left by the case before can make this one
    // pass.
    std::vector<SummaryPair> pairs;
    std::string problem;
    const bool read = ParseSummaryLists(c.columns, c.operations, pairs, problem);
    SCOPED_TRACE(std::string(c.columns) + " / " + c.operations);
    // An empty list of expected pairs can stand for a refusal because no accepted row of the table
    // makes zero pairs.
    EXPECT_EQ(read, !c.pairs.empty());
    if (read) {
      // The pairs are compared in order, since that order is also the order of the result columns.
      // After a refusal they are not looked at.
      EXPECT_EQ(pairs, c.pairs);
      continue;
    }
    // The first word of the stored start picks the ending. A pairing message starts with a count,
    // as in "3 columns and 2", so it matches neither word and takes the last branch.
    const std::string start = c.problem;
    const std::string want = start.starts_with("columns")     ? start + not_columns
                             : start.starts_with("operation") ? start + not_operation
                                                              : start + pairing_rest;
    EXPECT_EQ(problem, want);
  }
}

// Feeds the rows to `summary` as members in order and returns the text of its results, with tabs
// between them. It does not call Clear, so a summary used before must be cleared by the caller or
// the new rows join the old ones.
std::string Summarise(ClusterSummary& summary, const std::vector<std::vector<std::string>>& rows) {
  std::uint64_t line = 0;
  for (const auto& row : rows) {
    // The views point into the strings of `rows`, which stay alive until Write has returned.
    const std::vector<std::string_view> fields(row.begin(), row.end());
    // Lines are counted from 1, so a fault printed below names the place of the row in the list.
    const SummaryFault fault = summary.Add(fields, ++line);
    EXPECT_FALSE(fault) << "line " << line;
  }
  // Write appends to the string it is given, which is why it starts empty here; ReferenceMerge
  // passes one that already holds the coordinates.
  std::string out;
  EXPECT_TRUE(summary.Write(out));
  return out;
}

// One operation over a cluster of members whose column 5 holds `values`, in member order, and
// what it writes: its result, or, where the text starts with "hitsweep: ", the error of the first
// member it cannot take (each value is on the line of its place, from 1). A new operation adds its
// rows here and nothing else.
struct OperationCase {
  Op operation;
  // The texts exactly as they would stand in the file, since "007" and "7" are one number but two
  // texts. An empty list is a cluster of no members.
  std::vector<const char*> values;
  // Numeric operations write up to ten significant digits without trailing zeros: 1234567890123 +
  // 1 becomes "1.23456789e+12" and 1.10 + 2.20 becomes "3.3". Operations on texts give back the
  // spelling they were given, so first of 1.10 and 2.20 is "1.10" where min is "1.1".
  std::string_view expected;

  // The prefix alone separates error rows from result rows, and the tests below rely on it to
  // share one table: some skip the rows it marks and one runs nothing else.
  bool IsError() const { return expected.starts_with("hitsweep: "); }
};

// What bedtools merge -c 5 -o OPERATION writes for one cluster of BED6 lines with these scores,
// except where "." stands among numbers: bedtools writes "." for every numeric operation then;
// these leave the "." out, as pandas leaves out NaN, and write "." only when no number is left.
// A cluster of no members writes 0 for counts and sums and "." for the rest.
// clang-format off
const OperationCase kOperationCases[] = {
      {Op::kCount, {"3", "1.5", "-2", "3"}, "4"},
      {Op::kCount, {"1", "2", "4"}, "3"},
      {Op::kCount, {"1.10", "2.20"}, "2"},
      {Op::kCount, {"1234567890123", "1"}, "2"},
      {Op::kCount, {"0.000001", "0.000002"}, "2"},
      {Op::kCount, {"1e-20", "3e-20"}, "2"},
      {Op::kCount, {"007", "7"}, "2"},
      {Op::kCount, {"+5", "-5"}, "2"},
      {Op::kCount, {"3", "3", "1", "1", "2"}, "5"},
      {Op::kCount, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "12"},
      {Op::kCount, {"1e308", "1e308"}, "2"},
      {Op::kCount, {"0", "-0", "0"}, "3"},
      {Op::kCount, {"-0", "0"}, "2"},
      {Op::kCount, {"1.00000001", "1"}, "2"},
      {Op::kCount, {"1e16", "1", "-1e16"}, "3"},
      {Op::kCount, {".5", "5.", "1E5"}, "3"},
      {Op::kCount, {"1e-400", "-7"}, "2"},
      {Op::kCount, {"0.1", "0.2", "0.3"}, "3"},
      {Op::kCount, {"42"}, "1"},
      {Op::kCount, {".", "3", ".", "5"}, "4"},
      {Op::kCount, {"-2", "."}, "2"},
      {Op::kCount, {".", "."}, "2"},
      {Op::kCount, {}, "0"},
      {Op::kCount, {"abc", "."}, "2"},

      {Op::kCountDistinct, {"3", "1.5", "-2", "3"}, "3"},
      {Op::kCountDistinct, {"1", "2", "4"}, "3"},
      {Op::kCountDistinct, {"1.10", "2.20"}, "2"},
      {Op::kCountDistinct, {"1234567890123", "1"}, "2"},
      {Op::kCountDistinct, {"0.000001", "0.000002"}, "2"},
      {Op::kCountDistinct, {"1e-20", "3e-20"}, "2"},
      {Op::kCountDistinct, {"007", "7"}, "2"},
      {Op::kCountDistinct, {"+5", "-5"}, "2"},
      {Op::kCountDistinct, {"3", "3", "1", "1", "2"}, "3"},
      {Op::kCountDistinct, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "12"},
      {Op::kCountDistinct, {"1e308", "1e308"}, "1"},
      {Op::kCountDistinct, {"0", "-0", "0"}, "2"},
      {Op::kCountDistinct, {"-0", "0"}, "2"},
      {Op::kCountDistinct, {"1.00000001", "1"}, "2"},
      {Op::kCountDistinct, {"1e16", "1", "-1e16"}, "3"},
      {Op::kCountDistinct, {".5", "5.", "1E5"}, "3"},
      {Op::kCountDistinct, {"1e-400", "-7"}, "2"},
      {Op::kCountDistinct, {"0.1", "0.2", "0.3"}, "3"},
      {Op::kCountDistinct, {"42"}, "1"},
      {Op::kCountDistinct, {".", "3", ".", "5"}, "3"},
      {Op::kCountDistinct, {"-2", "."}, "2"},
      {Op::kCountDistinct, {".", "."}, "1"},
      {Op::kCountDistinct, {}, "0"},
      {Op::kCountDistinct, {"a", "A", "a"}, "2"},
      {Op::kCountDistinct, {"1", "1.0"}, "2"},

      {Op::kSum, {"3", "1.5", "-2", "3"}, "5.5"},
      {Op::kSum, {"1", "2", "4"}, "7"},
      {Op::kSum, {"1.10", "2.20"}, "3.3"},
      {Op::kSum, {"1234567890123", "1"}, "1.23456789e+12"},
      {Op::kSum, {"0.000001", "0.000002"}, "3e-06"},
      {Op::kSum, {"1e-20", "3e-20"}, "4e-20"},
      {Op::kSum, {"007", "7"}, "14"},
      {Op::kSum, {"+5", "-5"}, "0"},
      {Op::kSum, {"3", "3", "1", "1", "2"}, "10"},
      {Op::kSum, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "78"},
      {Op::kSum, {"1e308", "1e308"}, "inf"},
      {Op::kSum, {"0", "-0", "0"}, "0"},
      {Op::kSum, {"-0", "0"}, "0"},
      {Op::kSum, {"1.00000001", "1"}, "2.00000001"},
      {Op::kSum, {"1e16", "1", "-1e16"}, "0"},
      {Op::kSum, {".5", "5.", "1E5"}, "100005.5"},
      {Op::kSum, {"1e-400", "-7"}, "-7"},
      {Op::kSum, {"0.1", "0.2", "0.3"}, "0.6"},
      {Op::kSum, {"42"}, "42"},
      {Op::kSum, {".", "3", ".", "5"}, "8"},
      {Op::kSum, {"-2", "."}, "-2"},
      {Op::kSum, {".", "."}, "."},
      {Op::kSum, {}, "0"},
      {Op::kSum, {"9007199254740993", "-1"}, "9.007199255e+15"},
      {Op::kSum, {"9999999999.5"}, "1e+10"},
      {Op::kSum, {"1.23456789012"}, "1.23456789"},
      {Op::kSum, {"-1e400"}, "hitsweep: in.txt:1: column 5 '-1e400' is out of the range of a 64-bit float"},
      {Op::kSum, {"2", "abc", "2"}, "hitsweep: in.txt:2: column 5 is 'abc', expected a number for sum"},
      {Op::kSum, {"2", "..", "2"}, "hitsweep: in.txt:2: column 5 is '..', expected a number for sum"},

      {Op::kMean, {"3", "1.5", "-2", "3"}, "1.375"},
      {Op::kMean, {"1", "2", "4"}, "2.333333333"},
      {Op::kMean, {"1.10", "2.20"}, "1.65"},
      {Op::kMean, {"1234567890123", "1"}, "6.172839451e+11"},
      {Op::kMean, {"0.000001", "0.000002"}, "1.5e-06"},
      {Op::kMean, {"1e-20", "3e-20"}, "2e-20"},
      {Op::kMean, {"007", "7"}, "7"},
      {Op::kMean, {"+5", "-5"}, "0"},
      {Op::kMean, {"3", "3", "1", "1", "2"}, "2"},
      {Op::kMean, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "6.5"},
      {Op::kMean, {"1e308", "1e308"}, "inf"},
      {Op::kMean, {"0", "-0", "0"}, "0"},
      {Op::kMean, {"-0", "0"}, "0"},
      {Op::kMean, {"1.00000001", "1"}, "1.000000005"},
      {Op::kMean, {"1e16", "1", "-1e16"}, "0"},
      {Op::kMean, {".5", "5.", "1E5"}, "33335.16667"},
      {Op::kMean, {"1e-400", "-7"}, "-3.5"},
      {Op::kMean, {"0.1", "0.2", "0.3"}, "0.2"},
      {Op::kMean, {"42"}, "42"},
      {Op::kMean, {".", "3", ".", "5"}, "4"},
      {Op::kMean, {"-2", "."}, "-2"},
      {Op::kMean, {".", "."}, "."},
      {Op::kMean, {}, "."},
      {Op::kMean, {"-1", "-2"}, "-1.5"},
      {Op::kMean, {"2", "3", "3"}, "2.666666667"},
      {Op::kMean, {"2", "-1.5e309", "2"}, "hitsweep: in.txt:2: column 5 '-1.5e309' is out of the range of a 64-bit float"},
      {Op::kMean, {"x"}, "hitsweep: in.txt:1: column 5 is 'x', expected a number for mean"},

      {Op::kMedian, {"3", "1.5", "-2", "3"}, "2.25"},
      {Op::kMedian, {"1", "2", "4"}, "2"},
      {Op::kMedian, {"1.10", "2.20"}, "1.65"},
      {Op::kMedian, {"1234567890123", "1"}, "6.172839451e+11"},
      {Op::kMedian, {"0.000001", "0.000002"}, "1.5e-06"},
      {Op::kMedian, {"1e-20", "3e-20"}, "2e-20"},
      {Op::kMedian, {"007", "7"}, "7"},
      {Op::kMedian, {"+5", "-5"}, "0"},
      {Op::kMedian, {"3", "3", "1", "1", "2"}, "2"},
      {Op::kMedian, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "6.5"},
      {Op::kMedian, {"1e308", "1e308"}, "inf"},
      {Op::kMedian, {"0", "-0", "0"}, "-0"},
      {Op::kMedian, {"-0", "0"}, "0"},
      {Op::kMedian, {"1.00000001", "1"}, "1.000000005"},
      {Op::kMedian, {"1e16", "1", "-1e16"}, "1"},
      {Op::kMedian, {".5", "5.", "1E5"}, "5"},
      {Op::kMedian, {"1e-400", "-7"}, "-3.5"},
      {Op::kMedian, {"0.1", "0.2", "0.3"}, "0.2"},
      {Op::kMedian, {"42"}, "42"},
      {Op::kMedian, {".", "3", ".", "5"}, "4"},
      {Op::kMedian, {"-2", "."}, "-2"},
      {Op::kMedian, {".", "."}, "."},
      {Op::kMedian, {}, "."},
      {Op::kMedian, {"4", "1", "3", "2"}, "2.5"},
      {Op::kMedian, {"5", "1", "5"}, "5"},
      {Op::kMedian, {".", "1", "."}, "1"},
      {Op::kMedian, {"1", "-"}, "hitsweep: in.txt:2: column 5 is '-', expected a number for median"},
      {Op::kMedian, {"1e400"}, "hitsweep: in.txt:1: column 5 '1e400' is out of the range of a 64-bit float"},

      {Op::kMin, {"3", "1.5", "-2", "3"}, "-2"},
      {Op::kMin, {"1", "2", "4"}, "1"},
      {Op::kMin, {"1.10", "2.20"}, "1.1"},
      {Op::kMin, {"1234567890123", "1"}, "1"},
      {Op::kMin, {"0.000001", "0.000002"}, "1e-06"},
      {Op::kMin, {"1e-20", "3e-20"}, "1e-20"},
      {Op::kMin, {"007", "7"}, "7"},
      {Op::kMin, {"+5", "-5"}, "-5"},
      {Op::kMin, {"3", "3", "1", "1", "2"}, "1"},
      {Op::kMin, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "1"},
      {Op::kMin, {"1e308", "1e308"}, "1e+308"},
      {Op::kMin, {"0", "-0", "0"}, "0"},
      {Op::kMin, {"-0", "0"}, "-0"},
      {Op::kMin, {"1.00000001", "1"}, "1"},
      {Op::kMin, {"1e16", "1", "-1e16"}, "-1e+16"},
      {Op::kMin, {".5", "5.", "1E5"}, "0.5"},
      {Op::kMin, {"1e-400", "-7"}, "-7"},
      {Op::kMin, {"0.1", "0.2", "0.3"}, "0.1"},
      {Op::kMin, {"42"}, "42"},
      {Op::kMin, {".", "3", ".", "5"}, "3"},
      {Op::kMin, {"-2", "."}, "-2"},
      {Op::kMin, {".", "."}, "."},
      {Op::kMin, {}, "."},
      {Op::kMin, {"-9999999999.5", "3"}, "-1e+10"},
      {Op::kMin, {"2", "0x10", "2"}, "hitsweep: in.txt:2: column 5 is '0x10', expected a number for min"},
      {Op::kMin, {"1e400"}, "hitsweep: in.txt:1: column 5 '1e400' is out of the range of a 64-bit float"},

      {Op::kMax, {"3", "1.5", "-2", "3"}, "3"},
      {Op::kMax, {"1", "2", "4"}, "4"},
      {Op::kMax, {"1.10", "2.20"}, "2.2"},
      {Op::kMax, {"1234567890123", "1"}, "1.23456789e+12"},
      {Op::kMax, {"0.000001", "0.000002"}, "2e-06"},
      {Op::kMax, {"1e-20", "3e-20"}, "3e-20"},
      {Op::kMax, {"007", "7"}, "7"},
      {Op::kMax, {"+5", "-5"}, "5"},
      {Op::kMax, {"3", "3", "1", "1", "2"}, "3"},
      {Op::kMax, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "12"},
      {Op::kMax, {"1e308", "1e308"}, "1e+308"},
      {Op::kMax, {"0", "-0", "0"}, "0"},
      {Op::kMax, {"-0", "0"}, "-0"},
      {Op::kMax, {"1.00000001", "1"}, "1.00000001"},
      {Op::kMax, {"1e16", "1", "-1e16"}, "1e+16"},
      {Op::kMax, {".5", "5.", "1E5"}, "100000"},
      {Op::kMax, {"1e-400", "-7"}, "0"},
      {Op::kMax, {"0.1", "0.2", "0.3"}, "0.3"},
      {Op::kMax, {"42"}, "42"},
      {Op::kMax, {".", "3", ".", "5"}, "5"},
      {Op::kMax, {"-2", "."}, "-2"},
      {Op::kMax, {".", "."}, "."},
      {Op::kMax, {}, "."},
      {Op::kMax, {"-3", "-1", "-2"}, "-1"},
      {Op::kMax, {"abc"}, "hitsweep: in.txt:1: column 5 is 'abc', expected a number for max"},
      {Op::kMax, {"1", "1e999"}, "hitsweep: in.txt:2: column 5 '1e999' is out of the range of a 64-bit float"},

      {Op::kAbsMin, {"3", "1.5", "-2", "3"}, "1.5"},
      {Op::kAbsMin, {"1", "2", "4"}, "1"},
      {Op::kAbsMin, {"1.10", "2.20"}, "1.1"},
      {Op::kAbsMin, {"1234567890123", "1"}, "1"},
      {Op::kAbsMin, {"0.000001", "0.000002"}, "1e-06"},
      {Op::kAbsMin, {"1e-20", "3e-20"}, "1e-20"},
      {Op::kAbsMin, {"007", "7"}, "7"},
      {Op::kAbsMin, {"+5", "-5"}, "5"},
      {Op::kAbsMin, {"3", "3", "1", "1", "2"}, "1"},
      {Op::kAbsMin, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "1"},
      {Op::kAbsMin, {"1e308", "1e308"}, "1e+308"},
      {Op::kAbsMin, {"0", "-0", "0"}, "0"},
      {Op::kAbsMin, {"-0", "0"}, "0"},
      {Op::kAbsMin, {"1.00000001", "1"}, "1"},
      {Op::kAbsMin, {"1e16", "1", "-1e16"}, "1"},
      {Op::kAbsMin, {".5", "5.", "1E5"}, "0.5"},
      {Op::kAbsMin, {"1e-400", "-7"}, "0"},
      {Op::kAbsMin, {"0.1", "0.2", "0.3"}, "0.1"},
      {Op::kAbsMin, {"42"}, "42"},
      {Op::kAbsMin, {".", "3", ".", "5"}, "3"},
      {Op::kAbsMin, {"-2", "."}, "2"},
      {Op::kAbsMin, {".", "."}, "."},
      {Op::kAbsMin, {}, "."},
      {Op::kAbsMin, {"-3", "4", "-5"}, "3"},
      {Op::kAbsMin, {"1,5"}, "hitsweep: in.txt:1: column 5 is '1,5', expected a number for absmin"},
      {Op::kAbsMin, {"-1e400"}, "hitsweep: in.txt:1: column 5 '-1e400' is out of the range of a 64-bit float"},

      {Op::kAbsMax, {"3", "1.5", "-2", "3"}, "3"},
      {Op::kAbsMax, {"1", "2", "4"}, "4"},
      {Op::kAbsMax, {"1.10", "2.20"}, "2.2"},
      {Op::kAbsMax, {"1234567890123", "1"}, "1.23456789e+12"},
      {Op::kAbsMax, {"0.000001", "0.000002"}, "2e-06"},
      {Op::kAbsMax, {"1e-20", "3e-20"}, "3e-20"},
      {Op::kAbsMax, {"007", "7"}, "7"},
      {Op::kAbsMax, {"+5", "-5"}, "5"},
      {Op::kAbsMax, {"3", "3", "1", "1", "2"}, "3"},
      {Op::kAbsMax, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "12"},
      {Op::kAbsMax, {"1e308", "1e308"}, "1e+308"},
      {Op::kAbsMax, {"0", "-0", "0"}, "0"},
      {Op::kAbsMax, {"-0", "0"}, "0"},
      {Op::kAbsMax, {"1.00000001", "1"}, "1.00000001"},
      {Op::kAbsMax, {"1e16", "1", "-1e16"}, "1e+16"},
      {Op::kAbsMax, {".5", "5.", "1E5"}, "100000"},
      {Op::kAbsMax, {"1e-400", "-7"}, "7"},
      {Op::kAbsMax, {"0.1", "0.2", "0.3"}, "0.3"},
      {Op::kAbsMax, {"42"}, "42"},
      {Op::kAbsMax, {".", "3", ".", "5"}, "5"},
      {Op::kAbsMax, {"-2", "."}, "2"},
      {Op::kAbsMax, {".", "."}, "."},
      {Op::kAbsMax, {}, "."},
      {Op::kAbsMax, {"3", "-4.5", "4"}, "4.5"},
      {Op::kAbsMax, {"2", "nan", "2"}, "hitsweep: in.txt:2: column 5 is 'nan', expected a number for absmax"},
      {Op::kAbsMax, {"1e400"}, "hitsweep: in.txt:1: column 5 '1e400' is out of the range of a 64-bit float"},

      {Op::kStdev, {"3", "1.5", "-2", "3"}, "2.04251683"},
      {Op::kStdev, {"1", "2", "4"}, "1.247219129"},
      {Op::kStdev, {"1.10", "2.20"}, "0.55"},
      {Op::kStdev, {"1234567890123", "1"}, "6.172839451e+11"},
      {Op::kStdev, {"0.000001", "0.000002"}, "5e-07"},
      {Op::kStdev, {"1e-20", "3e-20"}, "1e-20"},
      {Op::kStdev, {"007", "7"}, "0"},
      {Op::kStdev, {"+5", "-5"}, "5"},
      {Op::kStdev, {"3", "3", "1", "1", "2"}, "0.894427191"},
      {Op::kStdev, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "3.45205253"},
      {Op::kStdev, {"1e308", "1e308"}, "inf"},
      {Op::kStdev, {"0", "-0", "0"}, "0"},
      {Op::kStdev, {"-0", "0"}, "0"},
      {Op::kStdev, {"1.00000001", "1"}, "4.99999997e-09"},
      {Op::kStdev, {"1e16", "1", "-1e16"}, "8.164965809e+15"},
      {Op::kStdev, {".5", "5.", "1E5"}, "47139.15575"},
      {Op::kStdev, {"1e-400", "-7"}, "3.5"},
      {Op::kStdev, {"0.1", "0.2", "0.3"}, "0.08164965809"},
      {Op::kStdev, {"42"}, "0"},
      {Op::kStdev, {".", "3", ".", "5"}, "1"},
      {Op::kStdev, {"-2", "."}, "0"},
      {Op::kStdev, {".", "."}, "."},
      {Op::kStdev, {}, "."},
      {Op::kStdev, {"2", "4", "4", "4", "5", "5", "7", "9"}, "2"},
      {Op::kStdev, {"abc"}, "hitsweep: in.txt:1: column 5 is 'abc', expected a number for stdev"},
      {Op::kStdev, {"1e400"}, "hitsweep: in.txt:1: column 5 '1e400' is out of the range of a 64-bit float"},

      {Op::kFirst, {"3", "1.5", "-2", "3"}, "3"},
      {Op::kFirst, {"1", "2", "4"}, "1"},
      {Op::kFirst, {"1.10", "2.20"}, "1.10"},
      {Op::kFirst, {"1234567890123", "1"}, "1234567890123"},
      {Op::kFirst, {"0.000001", "0.000002"}, "0.000001"},
      {Op::kFirst, {"1e-20", "3e-20"}, "1e-20"},
      {Op::kFirst, {"007", "7"}, "007"},
      {Op::kFirst, {"+5", "-5"}, "+5"},
      {Op::kFirst, {"3", "3", "1", "1", "2"}, "3"},
      {Op::kFirst, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "1"},
      {Op::kFirst, {"1e308", "1e308"}, "1e308"},
      {Op::kFirst, {"0", "-0", "0"}, "0"},
      {Op::kFirst, {"-0", "0"}, "-0"},
      {Op::kFirst, {"1.00000001", "1"}, "1.00000001"},
      {Op::kFirst, {"1e16", "1", "-1e16"}, "1e16"},
      {Op::kFirst, {".5", "5.", "1E5"}, ".5"},
      {Op::kFirst, {"1e-400", "-7"}, "1e-400"},
      {Op::kFirst, {"0.1", "0.2", "0.3"}, "0.1"},
      {Op::kFirst, {"42"}, "42"},
      {Op::kFirst, {".", "3", ".", "5"}, "."},
      {Op::kFirst, {"-2", "."}, "-2"},
      {Op::kFirst, {".", "."}, "."},
      {Op::kFirst, {}, "."},
      {Op::kFirst, {"abc", "1"}, "abc"},

      {Op::kLast, {"3", "1.5", "-2", "3"}, "3"},
      {Op::kLast, {"1", "2", "4"}, "4"},
      {Op::kLast, {"1.10", "2.20"}, "2.20"},
      {Op::kLast, {"1234567890123", "1"}, "1"},
      {Op::kLast, {"0.000001", "0.000002"}, "0.000002"},
      {Op::kLast, {"1e-20", "3e-20"}, "3e-20"},
      {Op::kLast, {"007", "7"}, "7"},
      {Op::kLast, {"+5", "-5"}, "-5"},
      {Op::kLast, {"3", "3", "1", "1", "2"}, "2"},
      {Op::kLast, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "12"},
      {Op::kLast, {"1e308", "1e308"}, "1e308"},
      {Op::kLast, {"0", "-0", "0"}, "0"},
      {Op::kLast, {"-0", "0"}, "0"},
      {Op::kLast, {"1.00000001", "1"}, "1"},
      {Op::kLast, {"1e16", "1", "-1e16"}, "-1e16"},
      {Op::kLast, {".5", "5.", "1E5"}, "1E5"},
      {Op::kLast, {"1e-400", "-7"}, "-7"},
      {Op::kLast, {"0.1", "0.2", "0.3"}, "0.3"},
      {Op::kLast, {"42"}, "42"},
      {Op::kLast, {".", "3", ".", "5"}, "5"},
      {Op::kLast, {"-2", "."}, "."},
      {Op::kLast, {".", "."}, "."},
      {Op::kLast, {}, "."},
      {Op::kLast, {"1", "x y"}, "x y"},

      {Op::kDistinct, {"3", "1.5", "-2", "3"}, "-2,1.5,3"},
      {Op::kDistinct, {"1", "2", "4"}, "1,2,4"},
      {Op::kDistinct, {"1.10", "2.20"}, "1.10,2.20"},
      {Op::kDistinct, {"1234567890123", "1"}, "1,1234567890123"},
      {Op::kDistinct, {"0.000001", "0.000002"}, "0.000001,0.000002"},
      {Op::kDistinct, {"1e-20", "3e-20"}, "1e-20,3e-20"},
      {Op::kDistinct, {"007", "7"}, "007,7"},
      {Op::kDistinct, {"+5", "-5"}, "+5,-5"},
      {Op::kDistinct, {"3", "3", "1", "1", "2"}, "1,2,3"},
      {Op::kDistinct, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "1,10,11,12,2,3,4,5,6,7,8,9"},
      {Op::kDistinct, {"1e308", "1e308"}, "1e308"},
      {Op::kDistinct, {"0", "-0", "0"}, "-0,0"},
      {Op::kDistinct, {"-0", "0"}, "-0,0"},
      {Op::kDistinct, {"1.00000001", "1"}, "1,1.00000001"},
      {Op::kDistinct, {"1e16", "1", "-1e16"}, "-1e16,1,1e16"},
      {Op::kDistinct, {".5", "5.", "1E5"}, ".5,1E5,5."},
      {Op::kDistinct, {"1e-400", "-7"}, "-7,1e-400"},
      {Op::kDistinct, {"0.1", "0.2", "0.3"}, "0.1,0.2,0.3"},
      {Op::kDistinct, {"42"}, "42"},
      {Op::kDistinct, {".", "3", ".", "5"}, ".,3,5"},
      {Op::kDistinct, {"-2", "."}, "-2,."},
      {Op::kDistinct, {".", "."}, "."},
      {Op::kDistinct, {}, "."},
      {Op::kDistinct, {"b", "a", "B", "a"}, "B,a,b"},

      {Op::kCollapse, {"3", "1.5", "-2", "3"}, "3,1.5,-2,3"},
      {Op::kCollapse, {"1", "2", "4"}, "1,2,4"},
      {Op::kCollapse, {"1.10", "2.20"}, "1.10,2.20"},
      {Op::kCollapse, {"1234567890123", "1"}, "1234567890123,1"},
      {Op::kCollapse, {"0.000001", "0.000002"}, "0.000001,0.000002"},
      {Op::kCollapse, {"1e-20", "3e-20"}, "1e-20,3e-20"},
      {Op::kCollapse, {"007", "7"}, "007,7"},
      {Op::kCollapse, {"+5", "-5"}, "+5,-5"},
      {Op::kCollapse, {"3", "3", "1", "1", "2"}, "3,3,1,1,2"},
      {Op::kCollapse, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "1,2,3,4,5,6,7,8,9,10,11,12"},
      {Op::kCollapse, {"1e308", "1e308"}, "1e308,1e308"},
      {Op::kCollapse, {"0", "-0", "0"}, "0,-0,0"},
      {Op::kCollapse, {"-0", "0"}, "-0,0"},
      {Op::kCollapse, {"1.00000001", "1"}, "1.00000001,1"},
      {Op::kCollapse, {"1e16", "1", "-1e16"}, "1e16,1,-1e16"},
      {Op::kCollapse, {".5", "5.", "1E5"}, ".5,5.,1E5"},
      {Op::kCollapse, {"1e-400", "-7"}, "1e-400,-7"},
      {Op::kCollapse, {"0.1", "0.2", "0.3"}, "0.1,0.2,0.3"},
      {Op::kCollapse, {"42"}, "42"},
      {Op::kCollapse, {".", "3", ".", "5"}, ".,3,.,5"},
      {Op::kCollapse, {"-2", "."}, "-2,."},
      {Op::kCollapse, {".", "."}, ".,."},
      {Op::kCollapse, {}, "."},
      {Op::kCollapse, {"b", "abc", "b"}, "b,abc,b"},

      {Op::kMode, {"3", "1.5", "-2", "3"}, "3"},
      {Op::kMode, {"1", "2", "4"}, "1"},
      {Op::kMode, {"1.10", "2.20"}, "1.10"},
      {Op::kMode, {"1234567890123", "1"}, "1"},
      {Op::kMode, {"0.000001", "0.000002"}, "0.000001"},
      {Op::kMode, {"1e-20", "3e-20"}, "1e-20"},
      {Op::kMode, {"007", "7"}, "007"},
      {Op::kMode, {"+5", "-5"}, "+5"},
      {Op::kMode, {"3", "3", "1", "1", "2"}, "1"},
      {Op::kMode, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "1"},
      {Op::kMode, {"1e308", "1e308"}, "1e308"},
      {Op::kMode, {"0", "-0", "0"}, "0"},
      {Op::kMode, {"-0", "0"}, "-0"},
      {Op::kMode, {"1.00000001", "1"}, "1"},
      {Op::kMode, {"1e16", "1", "-1e16"}, "-1e16"},
      {Op::kMode, {".5", "5.", "1E5"}, ".5"},
      {Op::kMode, {"1e-400", "-7"}, "-7"},
      {Op::kMode, {"0.1", "0.2", "0.3"}, "0.1"},
      {Op::kMode, {"42"}, "42"},
      {Op::kMode, {".", "3", ".", "5"}, "."},
      {Op::kMode, {"-2", "."}, "-2"},
      {Op::kMode, {".", "."}, "."},
      {Op::kMode, {}, "."},
      {Op::kMode, {"b", "a", "b", "a"}, "a"},
      {Op::kMode, {"2", "10", "10", "2"}, "10"},
      {Op::kMode, {"x", "y", "y"}, "y"},
};
// clang-format on

std::vector<std::vector<std::string>> Members(const std::vector<const char*>& values) {
  // Each value becomes the fifth of six BED fields; the other five are the same in every member,
  // so only column 5 can make a difference to a result.
  std::vector<std::vector<std::string>> members;
  // No values make no members, and Summarise then calls Write on a summary to which nothing was
  // added.
  for (const char* value : values) members.push_back({"c", "1", "9", "n", value, "+"});
  return members;
}

// Labels a failure with the operation and its values, because the loops over the table would
// otherwise report the same source line for every row.
std::string DescribeCase(const OperationCase& row) {
  return std::string(OperationName(row.operation)) + " of " + testing::PrintToString(row.values);
}

// Holds the table of cases against OperationRows, so an operation added there without cases here
// fails by name instead of going untested.
TEST(ClusterSummary, EveryOperationHasCases) {
  for (const OperationRow& operation : OperationRows()) {
    // Error rows count here too; the check on `has_error` below looks at them separately.
    const auto has_cases = [&](const OperationCase& row) {
      return row.operation == operation.operation;
    };
    EXPECT_TRUE(std::ranges::any_of(kOperationCases, has_cases)) << operation.name;
    // The comparison with the result kind works both ways: a numeric operation without an error
    // row fails, and so does an error row given to an operation that takes every text.
    const auto has_error = [&](const OperationCase& row) {
      return row.operation == operation.operation && row.IsError();
    };
    // A numeric operation refuses a text that is no number; the others take every text.
    EXPECT_EQ(std::ranges::any_of(kOperationCases, has_error),
              operation.result == ResultKind::kNumber)
        << operation.name;
  }
}

// Runs each result row three ways, and all must write the same text: on a new summary, on one
// reused from earlier rows, and with the number already read by the caller.
TEST(ClusterSummary, EachOperationWritesItsCases) {
  // One summary an operation for every case too, so that Clear is seen to forget all of a case.
  std::map<Op, ClusterSummary> reused;
  // The map is filled from OperationRows, not from the table, so each operation has its one
  // long-lived summary before the first case runs.
  for (const OperationRow& operation : OperationRows()) {
    reused.emplace(operation.operation, ClusterSummary({{5, operation.operation}}));
  }
  for (const OperationCase& row : kOperationCases) {
    // Rows that expect an error have no result to compare; EachOperationRefusesItsFaultyMembers
    // runs them.
    if (row.IsError()) continue;
    SCOPED_TRACE(DescribeCase(row));
    ClusterSummary alone({{5, row.operation}});
    // Worked rows: mean of 3, 1.5, -2, 3 is 5.5 / 4 = 1.375. Median of 4, 1, 3, 2 sorts them and
    // halves the middle two, (2 + 3) / 2 = 2.5. Stdev divides by the number of members, not by one
    // less: for 1, 2, 4 the squared distances from 7/3 add up to 42/9, a third of that is 1.5556
    // and its root is 1.247219129.
    EXPECT_EQ(Summarise(alone, Members(row.values)), row.expected);
    // A case whose operation is not in OperationRows makes `at` throw, which fails the test
    // instead of quietly using a new summary.
    ClusterSummary& again = reused.at(row.operation);
    // Clear comes before the case, so what the last case of this operation left behind is really
    // there to be forgotten. The first time round it runs on a summary that has had no members.
    again.Clear();
    EXPECT_EQ(Summarise(again, Members(row.values)), row.expected);
    // The same members with their numbers read by the caller, NaN for ".", as a frame holds them;
    // a text that is no number stays a text, as in a frame's column of texts.
    ClusterSummary read_by_caller({{5, row.operation}});
    // With no values this loop does nothing, and Write below must still give the result for an
    // empty cluster, such as "0" for sum and "." for mean.
    for (const char* value : row.values) {
      // Index 4 is column 5, the last column that the summary asks for, so no strand is needed. It
      // starts as a number that is NaN, which is already the right state for ".".
      SummaryField fields[5] = {{"c"}, {"1"}, {"9"}, {"n"}, {value, true, NAN}};
      // The test for "." comes first so that ParseValue is not called for it and the NaN stays.
      // For other texts ParseValue puts the number it reads in the field.
      if (std::string_view(value) != "." &&
          ParseValue(value, fields[4].number) != FieldStatus::kOk) {
        // Reached by texts such as "abc" in the rows for count or first. Without this the field
        // would still claim to have a number.
        fields[4].has_number = false;
      }
      EXPECT_FALSE(read_by_caller.Add(fields, 1));
    }
    std::string out;
    // If Write fails the test stops here, since `out` would then hold nothing worth comparing.
    ASSERT_TRUE(read_by_caller.Write(out));
    EXPECT_EQ(out, row.expected) << "numbers read by the caller";
  }
}

TEST(ClusterSummary, OperationsOnOneColumnWriteWhatEachWritesAlone) {
  // The cases that share their values, summarised at once: the column is read once a member for
  // all of them, and each result stays what the operation writes alone.
  std::vector<bool> done(std::size(kOperationCases));
  // A row not yet taken starts a new summary, and the inner loop then looks from that row to the
  // end of the table for others to add to it.
  for (std::size_t first = 0; first < std::size(kOperationCases); ++first) {
    // An error row starts no summary, just as the inner loop lets none in: one refused member
    // would spoil the results of all the operations beside it.
    if (done[first] || kOperationCases[first].IsError()) continue;
    std::vector<SummaryPair> pairs;
    std::string expected;
    // The search starts at `first` itself, so the starting row goes in by the same path as the
    // rest and `pairs` is never empty.
    for (std::size_t i = first; i < std::size(kOperationCases); ++i) {
      const OperationCase& row = kOperationCases[i];
      if (row.IsError() || row.values != kOperationCases[first].values) continue;
      // Marked so that a row already summarised here does not start a summary of its own later.
      done[i] = true;
      // The pair and its expected text are added in the same pass, which keeps both in one order;
      // Write gives the results in the order of the pairs.
      pairs.push_back({5, row.operation});
      // The tab goes before each result but the first. An empty `expected` does mean the first,
      // because no row of the table expects an empty text.
      if (!expected.empty()) expected += '\t';
      expected += row.expected;
    }
    // All the pairs name column 5, so this summary has several operations fed by one field of each
    // member.
    ClusterSummary together(pairs);
    EXPECT_EQ(Summarise(together, Members(kOperationCases[first].values)), expected)
        << testing::PrintToString(kOperationCases[first].values);
  }
}

TEST(ClusterSummary, EachOperationRefusesItsFaultyMembers) {
  for (const OperationCase& row : kOperationCases) {
    if (!row.IsError()) continue;
    SCOPED_TRACE(DescribeCase(row));
    ClusterSummary summary({{5, row.operation}});
    ClusterSummary clean({{5, row.operation}});
    // Stays empty if no member is refused, and the comparison with the expected message then
    // fails, so a fault that goes unnoticed is caught.
    std::string first_error;
    std::uint64_t line = 0;
    for (const char* value : row.values) {
      const std::vector<std::string_view> fields = {"c", "1", "9", "n", value, "+"};
      // The line goes up for refused members too, so it stays the place of the value in the row,
      // which is the number in the expected message.
      const SummaryFault fault = summary.Add(fields, ++line);
      if (!fault) {
        // Only a member that `summary` accepted gets here, so a fault from the second summary
        // would mean that the two disagree about the same fields.
        ASSERT_FALSE(clean.Add(fields, line));
        continue;
      }
      // The table has no column for the kind of fault, so it is worked out from the message: one
      // that speaks of the range must come with kOutOfRange, any other with kNotANumber.
      const bool out_of_range =
          ErrorMessage(SummaryError(fault, "in.txt")).find("out of the range") != std::string::npos;
      EXPECT_EQ(fault.kind,
                out_of_range ? SummaryFault::Kind::kOutOfRange : SummaryFault::Kind::kNotANumber);
      // A row holds one message, so only the first is kept; a later refused member still has its
      // kind checked above.
      if (first_error.empty()) first_error = ErrorMessage(SummaryError(fault, "in.txt"));
    }
    EXPECT_EQ(first_error, row.expected);
    // A faulty member is left out: the others are summarised as if it had not been.
    EXPECT_EQ(summary.members(), clean.members());
    std::string got, want;
    // When the only member was refused, as in max of "abc", both summaries are empty and must
    // write what an empty cluster writes.
    ASSERT_TRUE(summary.Write(got));
    ASSERT_TRUE(clean.Write(want));
    EXPECT_EQ(got, want);
  }
}

// Shows that results follow the order of the pairs, not of the columns, and that a column may be
// asked for twice with another one in between.
TEST(ClusterSummary, ColumnsAndOperationsPaired) {
  // bedtools merge -c 5,4,5 -o sum,collapse,first and -c 4,5 -o distinct on the same members.
  const std::vector<std::vector<std::string>> rows = {{"c", "1", "10", "1.0", "3", "+"},
                                                      {"c", "5", "12", "2", "1.5", "-"},
                                                      {"c", "8", "20", "x", "-2", "+"}};
  // Column 5 gives 3 + 1.5 - 2 = 2.5 for sum and its first text, 3. The "x" in column 4 is no
  // fault, since collapse takes any text.
  ClusterSummary mixed({{5, Op::kSum}, {4, Op::kCollapse}, {5, Op::kFirst}});
  EXPECT_EQ(Summarise(mixed, rows), "2.5\t1.0,2,x\t3");
  // Distinct sorts by bytes, not by number, and '-' comes before the digits, which puts -2 first
  // in column 5.
  ClusterSummary distinct({{4, Op::kDistinct}, {5, Op::kDistinct}});
  EXPECT_EQ(Summarise(distinct, rows), "1.0,2,x\t-2,1.5,3");
  // Clear forgets every member, the first and the sorted texts included.
  mixed.Clear();
  // This row has five fields and no strand. That is enough, because a member needs only to reach
  // the highest column asked for, here 5.
  EXPECT_EQ(Summarise(mixed, {{"c", "1", "2", "y", "-4"}}), "-4\ty\t-4");
  distinct.Clear();
  // Any text kept from before Clear would show in this list beside the new one.
  EXPECT_EQ(Summarise(distinct, {{"c", "1", "2", "y", "-4"}}), "y\t-4");
}

TEST(ClusterSummary, FaultsNameTheMemberAndLeaveItOut) {
  struct Case {
    // The order matters when several operations refuse the same text: with collapse, median and
    // mean on "-", the message names median, the first of them that needs a number.
    std::vector<SummaryPair> pairs;
    // The faulty member. It may be shorter than the columns asked for, and that is then the fault.
    std::vector<const char*> fields;
    SummaryFault::Kind kind;
    // The whole message. A quote or control character from the file is written as \x27 or \x01, so
    // that it cannot be mistaken for the quotes of the message or upset a terminal.
    const char* message;
  };
  using Kind = SummaryFault::Kind;
  // clang-format off
  const Case cases[] = {
      {{{5, Op::kCollapse}, {5, Op::kMedian}, {5, Op::kMean}}, {"c", "1", "2", "n", "-"},
       Kind::kNotANumber, "hitsweep: in.txt:7: column 5 is '-', expected a number for median"},
      {{{4, Op::kFirst}, {5, Op::kStdev}}, {"c", "1", "2", "n", "1e400"}, Kind::kOutOfRange,
       "hitsweep: in.txt:7: column 5 '1e400' is out of the range of a 64-bit float"},
      {{{4, Op::kMax}}, {"c", "1", "2", "it's\x01"}, Kind::kNotANumber,
       "hitsweep: in.txt:7: column 4 is 'it\\x27s\\x01', expected a number for max"},
      {{{5, Op::kCount}}, {"c", "1", "2", "n"}, Kind::kMissingColumn,
       "hitsweep: in.txt:7: found 4 fields, expected at least 5 for column 5 of the summary"},
      {{{4, Op::kCount}, {9, Op::kSum}}, {"c", "1", "2", "n", "abc"}, Kind::kMissingColumn,
       "hitsweep: in.txt:7: found 5 fields, expected at least 9 for column 9 of the summary"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ClusterSummary summary(c.pairs);
    // A good member on each side of the faulty one: only they are summarised.
    std::vector<std::string_view> good(9, "2");
    ASSERT_FALSE(summary.Add(good, 6));
    const std::vector<std::string_view> fields(c.fields.begin(), c.fields.end());
    // The fault may come from a later pair than one that could take its field. In the first case
    // collapse stands before median, so a text stored before all the pairs were checked would show
    // up as "2,-,2" in the comparison below.
    const SummaryFault fault = summary.Add(fields, 7);
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ(ErrorMessage(SummaryError(fault, "in.txt")), c.message);
    // The summary must still take members after a fault, without a Clear in between.
    ASSERT_FALSE(summary.Add(good, 8));
    EXPECT_EQ(summary.members(), 2u);
    ClusterSummary clean(c.pairs);
    // The lines here are 1 and 2, not 6 and 8, and the results must still be equal, as lines
    // belong to messages only.
    ASSERT_FALSE(clean.Add(good, 1));
    ASSERT_FALSE(clean.Add(good, 2));
    std::string got, want;
    ASSERT_TRUE(summary.Write(got));
    ASSERT_TRUE(clean.Write(want));
    EXPECT_EQ(got, want);
  }
}

// Bounds the memory for 10000 members: operations that must hold every member grow within limits,
// and the others stay at exactly what one member took.
TEST(ClusterSummary, HeldBytesGrowOnlyForOperationsThatHoldEveryMember) {
  // "name" and "12.5" are four bytes each, which is where the 4 in the limits below comes from.
  // The same fields are used for every member, so nothing can grow through longer or new texts.
  const std::vector<std::string_view> fields = {"c", "1", "2", "name", "12.5"};
  for (const OperationRow& row : OperationRows()) {
    const Op operation = row.operation;
    SCOPED_TRACE(std::string(OperationName(operation)));
    // The count on column 4 holds no members, so growth can only come from the operation under
    // test.
    ClusterSummary summary({{5, operation}, {4, Op::kCount}});
    ASSERT_FALSE(summary.Add(fields, 1));
    // Measured after the first member and not before, so that room taken once on first use is
    // already counted.
    const std::size_t one = summary.HeldBytes();
    for (std::uint64_t line = 2; line <= 10000; ++line) ASSERT_FALSE(summary.Add(fields, line));
    std::string out;
    // Write runs before the bytes are compared so that its own scratch room is part of what is
    // measured.
    ASSERT_TRUE(summary.Write(out));
    if (HoldsEveryMember(operation)) {
      // At least the texts (or the numbers) of every member, and no more than a few times that
      // with the scratch of Write and the room that doubles.
      EXPECT_GE(summary.HeldBytes(), 10000 * 4u);
      // The limits are 40000 and 1280000 bytes. The upper one is loose on purpose for room that
      // doubles, but it would still catch a summary that held far more than its members need.
      EXPECT_LE(summary.HeldBytes(), 10000 * 4u * 32);
    } else {
      // Equal to the byte, after 9999 more members and a Write: these operations may not keep
      // anything more for a cluster however long it gets.
      EXPECT_EQ(summary.HeldBytes(), one);
    }
    // After Clear only the number of members is checked, as the room may be kept for the next
    // cluster. Release is the call after which no bytes may be held.
    summary.Clear();
    EXPECT_EQ(summary.members(), 0u);
    summary.Release();
    EXPECT_EQ(summary.HeldBytes(), 0u);
  }
}

// Uses up the memory budget in the middle of an Add and expects an ordinary fault back, not an
// exception and not a member that is half stored.
TEST(ClusterSummary, RoomRefusedByTheBudgetIsAFaultNotAMember) {
  // Collapse has to keep the long text of column 4, and that is the request the budget refuses.
  // Column 5 holds a good number, so memory is the only thing that can go wrong.
  ClusterSummary summary({{4, Op::kCollapse}, {5, Op::kMedian}});
  // The budget is shared by the whole test program, so its old value is kept to be put back.
  const std::size_t before = MemoryBudget();
  // Budget minus what is left is what is in use now; adding 64 KiB to that leaves exactly 64 KiB
  // free, however much other tests still hold.
  SetMemoryBudget(MemoryBudget() - MemoryBudgetLeft() + (std::size_t{64} << 10));
  // A text of 1 MiB, sixteen times the room that is left.
  const std::string long_text(std::size_t{1} << 20, 'x');
  const std::vector<std::string_view> fields = {"c", "1", "2", long_text, "3"};
  const SummaryFault fault = summary.Add(fields, 3);
  // Put back straight after the one call that needs it, before any check, so that the checks and
  // later tests run under the usual budget.
  SetMemoryBudget(before);
  EXPECT_EQ(fault.kind, SummaryFault::Kind::kOutOfMemory);
  // This message names the file but no line, unlike the other faults, since the contents of the
  // line are not what is wrong.
  EXPECT_EQ(ErrorMessage(SummaryError(fault, "in.txt")), "hitsweep: in.txt: out of memory");
  EXPECT_EQ(summary.members(), 0u);
}

// Random BED6 files clustered by bedtools merge -s -d D -c 5,4 -o OP and by a plain reference
// sweep with the summary: the same lines for every operation. Skipped without bedtools.
class AgainstBedtools : public ::testing::Test {
 protected:
  // Runs before the test body. Skipping or failing here keeps the body from running, so the body
  // can count on having both bedtools and the directory.
  void SetUp() override {
    // The shell's `command -v` returns a status other than zero when the program is not on the
    // path; its output is thrown away.
    if (std::system("command -v bedtools >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bedtools";
    // mkdtemp writes the name it chose over the six X at the end, so it needs this writable string
    // and not a literal.
    std::string pattern = ::testing::TempDir() + "hitsweep-summary-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set only once the directory exists, as TearDown takes a name here to mean that there is a
    // directory to remove.
    dir_ = pattern;
  }
  // GoogleTest calls this after a skipped or failed SetUp as well. The test for an empty name
  // keeps it from removing a directory that was never made.
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

// One BED6 line. Name and score stay texts, so that bedtools and the summary are given the same
// spelling of every value.
struct BedLine {
  std::string chrom;
  std::uint64_t start, end;
  std::string name, score, strand;
};

// Sorted by sequence and start, ties by the rest, as bedtools needs its input.
std::vector<BedLine> RandomBed(std::mt19937& random) {
  // Names are numbers in several spellings, so that column 4 takes every operation too; the
  // scores are few, so that texts repeat.
  const char* const names[] = {"1", "01", "1.0", "-2.5", "1e2", "+3", "0.001", "7", "-0", "12"};
  // No name or score is ever ".", because the numeric operations differ from bedtools there on
  // purpose.
  std::vector<BedLine> lines;
  // 300 lines over two sequences and two strands are about 75 for each pair, one every 80 bases or
  // so, with lengths up to 120. That gives clusters of several lines as well as gaps between them.
  for (int i = 0; i < 300; ++i) {
    BedLine line;
    line.chrom = std::string(random() % 2 ? "c1" : "c0");
    line.start = random() % 6000;
    // The length is 1 to 120, so no line is empty and an end is always past its start.
    line.end = line.start + 1 + random() % 120;
    line.name = names[random() % std::size(names)];
    std::ostringstream score;
    if (random() % 4 == 0) {
      // The two parts are drawn on their own and the second is not padded, so 12 and 5 give
      // "12.5", not "12.05".
      score << random() % 1000 << '.' << random() % 100;
    } else {
      // Scores from -3 to 5. The cast comes before the subtraction because the generator's numbers
      // are unsigned and 0 - 3 would wrap round to a huge value.
      score << static_cast<int>(random() % 9) - 3;
    }
    line.score = score.str();
    line.strand = std::string(random() % 2 ? "+" : "-");
    lines.push_back(line);
  }
  // All six fields take part, so lines that compare equal are the same in every field and the
  // order is fully settled. First, last and collapse depend on that order.
  std::sort(lines.begin(), lines.end(), [](const BedLine& a, const BedLine& b) {
    return std::tie(a.chrom, a.start, a.end, a.name, a.score, a.strand) <
           std::tie(b.chrom, b.start, b.end, b.name, b.score, b.strand);
  });
  return lines;
}

// Each strand of each sequence swept in file order: a line joins the cluster while its start is
// at most the cluster's end plus `distance`.
std::vector<std::string> ReferenceMerge(const std::vector<BedLine>& lines, std::uint64_t distance,
                                        Op operation) {
  // Pointers into `lines`, so the sort moves no texts; `lines` must outlive them, which it does as
  // the caller's own list.
  std::vector<const BedLine*> order;
  for (const BedLine& line : lines) order.push_back(&line);
  // The sort must be stable: it compares only sequence and strand, and the order by start within
  // each strand has to survive for the sweep and for first, last and collapse.
  std::stable_sort(order.begin(), order.end(), [](const BedLine* a, const BedLine* b) {
    return std::tie(a->chrom, a->strand) < std::tie(b->chrom, b->strand);
  });
  std::vector<std::string> merged;
  // The same operation on column 5 and then 4, matching the "-c 5,4" of the command that this is
  // compared with.
  ClusterSummary summary({{5, operation}, {4, operation}});
  // These describe the open cluster and mean nothing while the summary has no members.
  std::uint64_t start = 0, end = 0;
  // Ends the open cluster: writes its line, then clears the summary, which is how the next line
  // knows that it starts a new one. Any line of the cluster will do as the argument, since only
  // its sequence is used.
  const auto close = [&](const BedLine& any) {
    // The text ends with a tab because Write appends its results right after it. The strand is
    // left out, as bedtools merge does not print it with -s alone.
    std::string line = any.chrom + "\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t";
    EXPECT_TRUE(summary.Write(line));
    merged.push_back(line);
    summary.Clear();
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const BedLine& line = *order[i];
    if (i != 0) {
      // The line just before is always in the open cluster, so comparing with it is enough to
      // notice a change of sequence or strand.
      const BedLine& before = *order[i - 1];
      // With distance 0 and a cluster that ends at 10, a start of 10 still joins and 11 closes it;
      // with distance 25 the last start to join is 35.
      if (line.chrom != before.chrom || line.strand != before.strand ||
          line.start > end + distance) {
        close(before);
      }
    }
    // True for the first line of all and after each close; the coordinates of the last cluster are
    // replaced here.
    if (summary.members() == 0) start = line.start, end = line.end;
    // The larger end is kept because a line can lie inside the cluster: 5-12 after 1-100 must
    // leave the end at 100.
    end = std::max(end, line.end);
    // Named so that the views in `fields` have strings to point to until Add has returned; views
    // of temporaries would dangle.
    const std::string coordinates[] = {std::to_string(line.start), std::to_string(line.end)};
    const std::vector<std::string_view> fields = {line.chrom, coordinates[0], coordinates[1],
                                                  line.name,  line.score,     line.strand};
    EXPECT_FALSE(summary.Add(fields, i + 1));
  }
  // The loop closes a cluster only when a later line does not fit it, so the last one is still
  // open here. Without input there is none.
  if (!order.empty()) close(*order.back());
  // The sweep goes strand by strand, which need not be the order bedtools prints in, so both sides
  // are sorted as plain text before they are compared.
  std::sort(merged.begin(), merged.end());
  return merged;
}

// Reads the file back in the order that ReferenceMerge returns. A file that cannot be opened gives
// an empty list, which then fails the comparison.
std::vector<std::string> SortedLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Compares whole lines of text, so it covers how the clusters are cut and how numbers are spelled
// as well as the values themselves.
TEST_F(AgainstBedtools, EveryOperationOnRandomClusters) {
  // A fixed seed, so every run makes the same files and a failure can be repeated. The one
  // generator carries on from file to file, which is what makes the three differ.
  std::mt19937 random(11);
  for (int file = 0; file < 3; ++file) {
    const std::vector<BedLine> lines = RandomBed(random);
    const std::string bed = dir_ + "/in.bed";
    {
      // The block around this closes the stream, and so writes out its buffer, before bedtools
      // opens the file.
      std::ofstream out(bed);
      for (const BedLine& line : lines) {
        out << line.chrom << '\t' << line.start << '\t' << line.end << '\t' << line.name << '\t'
            << line.score << '\t' << line.strand << '\n';
      }
    }
    // 0 joins only lines that overlap or touch, while 25 also bridges short gaps and so makes
    // longer clusters from the same lines.
    for (const std::uint64_t distance : {0, 25}) {
      for (const OperationRow& row : OperationRows()) {
        const Op operation = row.operation;
        // The name goes to bedtools as it stands, so the names in OperationRows must be those that
        // bedtools uses.
        const std::string name(OperationName(operation));
        SCOPED_TRACE("file " + std::to_string(file) + ", -d " + std::to_string(distance) + ", " +
                     name);
        const std::string got = dir_ + "/got";
        // The paths are in single quotes because the command goes through a shell, which would
        // split a temporary directory's name at a space.
        const std::string command = "bedtools merge -s -d " + std::to_string(distance) +
                                    " -c 5,4 -o " + name + " -i '" + bed + "' > '" + got + "'";
        // A command that fails ends the test here, as its output file would be empty or cut short
        // and the comparison would only hide the cause.
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(ReferenceMerge(lines, distance, operation), SortedLines(got));
      }
    }
  }
}

}  // namespace
}  // namespace hitsweep
