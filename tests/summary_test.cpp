// The summary lists read and paired, each operation's result against bedtools merge's, the faults
// a member can have, the bytes held, and random clusters against bedtools merge itself.
#include "hits/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

TEST(ParseSummaryLists, PairsAndProblems) {
  struct Case {
    const char* columns;
    const char* operations;
    std::vector<SummaryPair> pairs;  // empty when the lists are refused
    const char* problem;
  };
  const std::string pairing_rest =
      " operations do not pair: give one operation for each column, one operation for all the "
      "columns, or one column for all the operations";
  const std::string not_columns = "' is not a list of column numbers from 1, separated by commas";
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
    std::vector<SummaryPair> pairs;
    std::string problem;
    const bool read = ParseSummaryLists(c.columns, c.operations, pairs, problem);
    SCOPED_TRACE(std::string(c.columns) + " / " + c.operations);
    EXPECT_EQ(read, !c.pairs.empty());
    if (read) {
      EXPECT_EQ(pairs, c.pairs);
      continue;
    }
    const std::string start = c.problem;
    const std::string want = start.starts_with("columns")     ? start + not_columns
                             : start.starts_with("operation") ? start + not_operation
                                                              : start + pairing_rest;
    EXPECT_EQ(problem, want);
  }
}

// Every operation on one column, as `bedtools merge -c 5,5,... -o count,count_distinct,...`
// writes it.
std::vector<SummaryPair> EveryOperation(std::uint32_t column) {
  std::vector<SummaryPair> pairs;
  for (int op = 0; op <= static_cast<int>(Op::kMode); ++op) {
    pairs.push_back({column, static_cast<Op>(op)});
  }
  return pairs;
}

std::string Summarise(ClusterSummary& summary, const std::vector<std::vector<std::string>>& rows) {
  std::uint64_t line = 0;
  for (const auto& row : rows) {
    const std::vector<std::string_view> fields(row.begin(), row.end());
    const SummaryFault fault = summary.Add(fields, ++line);
    EXPECT_FALSE(fault) << "line " << line;
  }
  std::string out;
  EXPECT_TRUE(summary.Write(out));
  return out;
}

// The rows of (operation, values, expected) that a case of all the operations at once holds: its
// results split at the tabs, in the order of EveryOperation.
struct OperationCase {
  Op operation;
  std::vector<const char*> values;
  std::string expected;
};

std::vector<OperationCase> OperationCases(const std::vector<const char*>& values,
                                          std::string_view results) {
  std::vector<OperationCase> rows;
  for (const SummaryPair& pair : EveryOperation(5)) {
    const std::size_t tab = results.find('\t');
    rows.push_back({pair.operation, values, std::string(results.substr(0, tab))});
    results.remove_prefix(tab == std::string_view::npos ? results.size() : tab + 1);
  }
  EXPECT_TRUE(results.empty()) << "more results than operations";
  return rows;
}

TEST(ClusterSummary, EveryOperationAsBedtoolsWritesIt) {
  struct Case {
    std::vector<const char*> values;
    const char* results;  // count, count_distinct, sum, mean, median, min, max, absmin, absmax,
                          // stdev, first, last, distinct, collapse, mode
  };
  // What bedtools merge -c 5,5,... -o count,...,mode wrote for one cluster of BED6 lines with
  // these scores. Where "." stands among numbers, bedtools writes "." for every numeric operation;
  // these leave the "." out, as pandas leaves out NaN, and write "." only when no number is left.
  // clang-format off
  const Case cases[] = {
      {{"3", "1.5", "-2", "3"},
       "4\t3\t5.5\t1.375\t2.25\t-2\t3\t1.5\t3\t2.04251683\t3\t3\t-2,1.5,3\t3,1.5,-2,3\t3"},
      {{"1", "2", "4"},
       "3\t3\t7\t2.333333333\t2\t1\t4\t1\t4\t1.247219129\t1\t4\t1,2,4\t1,2,4\t1"},
      {{"1.10", "2.20"},
       "2\t2\t3.3\t1.65\t1.65\t1.1\t2.2\t1.1\t2.2\t0.55\t1.10\t2.20\t1.10,2.20\t1.10,2.20\t1.10"},
      {{"1234567890123", "1"},
       "2\t2\t1.23456789e+12\t6.172839451e+11\t6.172839451e+11\t1\t1.23456789e+12\t1\t1.23456789e+12\t6.172839451e+11\t1234567890123\t1\t1,1234567890123\t1234567890123,1\t1"},
      {{"0.000001", "0.000002"},
       "2\t2\t3e-06\t1.5e-06\t1.5e-06\t1e-06\t2e-06\t1e-06\t2e-06\t5e-07\t0.000001\t0.000002\t0.000001,0.000002\t0.000001,0.000002\t0.000001"},
      {{"1e-20", "3e-20"},
       "2\t2\t4e-20\t2e-20\t2e-20\t1e-20\t3e-20\t1e-20\t3e-20\t1e-20\t1e-20\t3e-20\t1e-20,3e-20\t1e-20,3e-20\t1e-20"},
      {{"007", "7"},
       "2\t2\t14\t7\t7\t7\t7\t7\t7\t0\t007\t7\t007,7\t007,7\t007"},
      {{"+5", "-5"},
       "2\t2\t0\t0\t0\t-5\t5\t5\t5\t5\t+5\t-5\t+5,-5\t+5,-5\t+5"},
      {{"3", "3", "1", "1", "2"},
       "5\t3\t10\t2\t2\t1\t3\t1\t3\t0.894427191\t3\t2\t1,2,3\t3,3,1,1,2\t1"},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
       "12\t12\t78\t6.5\t6.5\t1\t12\t1\t12\t3.45205253\t1\t12\t1,10,11,12,2,3,4,5,6,7,8,9\t1,2,3,4,5,6,7,8,9,10,11,12\t1"},
      {{"1e308", "1e308"},
       "2\t1\tinf\tinf\tinf\t1e+308\t1e+308\t1e+308\t1e+308\tinf\t1e308\t1e308\t1e308\t1e308,1e308\t1e308"},
      {{"0", "-0", "0"},
       "3\t2\t0\t0\t-0\t0\t0\t0\t0\t0\t0\t0\t-0,0\t0,-0,0\t0"},
      {{"-0", "0"},
       "2\t2\t0\t0\t0\t-0\t-0\t0\t0\t0\t-0\t0\t-0,0\t-0,0\t-0"},
      {{"1.00000001", "1"},
       "2\t2\t2.00000001\t1.000000005\t1.000000005\t1\t1.00000001\t1\t1.00000001\t4.99999997e-09\t1.00000001\t1\t1,1.00000001\t1.00000001,1\t1"},
      {{"1e16", "1", "-1e16"},
       "3\t3\t0\t0\t1\t-1e+16\t1e+16\t1\t1e+16\t8.164965809e+15\t1e16\t-1e16\t-1e16,1,1e16\t1e16,1,-1e16\t-1e16"},
      {{".5", "5.", "1E5"},
       "3\t3\t100005.5\t33335.16667\t5\t0.5\t100000\t0.5\t100000\t47139.15575\t.5\t1E5\t.5,1E5,5.\t.5,5.,1E5\t.5"},
      {{"1e-400", "-7"},
       "2\t2\t-7\t-3.5\t-3.5\t-7\t0\t0\t7\t3.5\t1e-400\t-7\t-7,1e-400\t1e-400,-7\t-7"},
      {{"0.1", "0.2", "0.3"},
       "3\t3\t0.6\t0.2\t0.2\t0.1\t0.3\t0.1\t0.3\t0.08164965809\t0.1\t0.3\t0.1,0.2,0.3\t0.1,0.2,0.3\t0.1"},
      {{"42"},
       "1\t1\t42\t42\t42\t42\t42\t42\t42\t0\t42\t42\t42\t42\t42"},
      {{".", "3", ".", "5"},
       "4\t3\t8\t4\t4\t3\t5\t3\t5\t1\t.\t5\t.,3,5\t.,3,.,5\t."},
      {{"-2", "."},
       "2\t2\t-2\t-2\t-2\t-2\t-2\t2\t2\t0\t-2\t.\t-2,.\t-2,.\t-2"},
      {{".", "."},
       "2\t1\t.\t.\t.\t.\t.\t.\t.\t.\t.\t.\t.\t.,.\t."},
  };
  // clang-format on
  ClusterSummary summary(EveryOperation(5));
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> rows;
    for (const char* value : c.values) rows.push_back({"c", "1", "9", "n", value, "+"});
    summary.Clear();
    EXPECT_EQ(Summarise(summary, rows), c.results) << c.values.front();
    // The same members with their numbers read by the caller, NaN for ".", as a frame holds them.
    summary.Clear();
    for (const char* value : c.values) {
      SummaryField fields[5] = {{"c"}, {"1"}, {"9"}, {"n"}, {value, true, NAN}};
      if (std::string_view(value) != ".") {
        ASSERT_EQ(ParseValue(value, fields[4].number), FieldStatus::kOk) << value;
      }
      EXPECT_FALSE(summary.Add(fields, 1));
    }
    std::string out;
    ASSERT_TRUE(summary.Write(out));
    EXPECT_EQ(out, c.results) << "numbers read by the caller, " << c.values.front();
    // Each operation alone writes what it writes beside the others.
    for (const OperationCase& row : OperationCases(c.values, c.results)) {
      ClusterSummary alone({{5, row.operation}});
      std::vector<std::vector<std::string>> members;
      for (const char* value : row.values) members.push_back({"c", "1", "9", "n", value, "+"});
      EXPECT_EQ(Summarise(alone, members), row.expected)
          << OperationName(row.operation) << " of " << testing::PrintToString(row.values);
    }
  }
}

TEST(ClusterSummary, ColumnsAndOperationsPaired) {
  // bedtools merge -c 5,4,5 -o sum,collapse,first and -c 4,5 -o distinct on the same members.
  const std::vector<std::vector<std::string>> rows = {{"c", "1", "10", "1.0", "3", "+"},
                                                      {"c", "5", "12", "2", "1.5", "-"},
                                                      {"c", "8", "20", "x", "-2", "+"}};
  ClusterSummary mixed({{5, Op::kSum}, {4, Op::kCollapse}, {5, Op::kFirst}});
  EXPECT_EQ(Summarise(mixed, rows), "2.5\t1.0,2,x\t3");
  ClusterSummary distinct({{4, Op::kDistinct}, {5, Op::kDistinct}});
  EXPECT_EQ(Summarise(distinct, rows), "1.0,2,x\t-2,1.5,3");
  // Clear forgets every member, the first and the sorted texts included.
  mixed.Clear();
  EXPECT_EQ(Summarise(mixed, {{"c", "1", "2", "y", "-4"}}), "-4\ty\t-4");
  distinct.Clear();
  EXPECT_EQ(Summarise(distinct, {{"c", "1", "2", "y", "-4"}}), "y\t-4");
}

TEST(ClusterSummary, FaultsNameTheMemberAndLeaveItOut) {
  struct Case {
    std::vector<SummaryPair> pairs;
    std::vector<const char*> fields;
    SummaryFault::Kind kind;
    const char* message;
  };
  using Kind = SummaryFault::Kind;
  // clang-format off
  const Case cases[] = {
      {{{5, Op::kSum}}, {"c", "1", "2", "n", "abc"}, Kind::kNotANumber,
       "hitsweep: in.txt:7: column 5 is 'abc', expected a number for sum"},
      {{{5, Op::kCollapse}, {5, Op::kMedian}, {5, Op::kMean}}, {"c", "1", "2", "n", "-"},
       Kind::kNotANumber, "hitsweep: in.txt:7: column 5 is '-', expected a number for median"},
      {{{5, Op::kSum}}, {"c", "1", "2", "n", ".."}, Kind::kNotANumber,
       "hitsweep: in.txt:7: column 5 is '..', expected a number for sum"},
      {{{4, Op::kFirst}, {5, Op::kStdev}}, {"c", "1", "2", "n", "1e400"}, Kind::kOutOfRange,
       "hitsweep: in.txt:7: column 5 '1e400' is out of the range of a 64-bit float"},
      {{{5, Op::kMean}}, {"c", "1", "2", "n", "-1.5e309"}, Kind::kOutOfRange,
       "hitsweep: in.txt:7: column 5 '-1.5e309' is out of the range of a 64-bit float"},
      {{{5, Op::kAbsMax}}, {"c", "1", "2", "n", "nan"}, Kind::kNotANumber,
       "hitsweep: in.txt:7: column 5 is 'nan', expected a number for absmax"},
      {{{5, Op::kMin}}, {"c", "1", "2", "n", "0x10"}, Kind::kNotANumber,
       "hitsweep: in.txt:7: column 5 is '0x10', expected a number for min"},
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
    const SummaryFault fault = summary.Add(fields, 7);
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ(ErrorMessage(SummaryError(fault, "in.txt")), c.message);
    ASSERT_FALSE(summary.Add(good, 8));
    EXPECT_EQ(summary.members(), 2u);
    ClusterSummary clean(c.pairs);
    ASSERT_FALSE(clean.Add(good, 1));
    ASSERT_FALSE(clean.Add(good, 2));
    std::string got, want;
    ASSERT_TRUE(summary.Write(got));
    ASSERT_TRUE(clean.Write(want));
    EXPECT_EQ(got, want);
  }
}

TEST(ClusterSummary, HeldBytesGrowOnlyForOperationsThatHoldEveryMember) {
  const std::vector<std::string_view> fields = {"c", "1", "2", "name", "12.5"};
  for (int op = 0; op <= static_cast<int>(Op::kMode); ++op) {
    const auto operation = static_cast<Op>(op);
    SCOPED_TRACE(std::string(OperationName(operation)));
    ClusterSummary summary({{5, operation}, {4, Op::kCount}});
    ASSERT_FALSE(summary.Add(fields, 1));
    const std::size_t one = summary.HeldBytes();
    for (std::uint64_t line = 2; line <= 10000; ++line) ASSERT_FALSE(summary.Add(fields, line));
    std::string out;
    ASSERT_TRUE(summary.Write(out));
    if (HoldsEveryMember(operation)) {
      // At least the texts (or the numbers) of every member, and no more than a few times that
      // with the scratch of Write and the room that doubles.
      EXPECT_GE(summary.HeldBytes(), 10000 * 4u);
      EXPECT_LE(summary.HeldBytes(), 10000 * 4u * 32);
    } else {
      EXPECT_EQ(summary.HeldBytes(), one);
    }
    summary.Clear();
    EXPECT_EQ(summary.members(), 0u);
    summary.Release();
    EXPECT_EQ(summary.HeldBytes(), 0u);
  }
}

TEST(ClusterSummary, RoomRefusedByTheBudgetIsAFaultNotAMember) {
  ClusterSummary summary({{4, Op::kCollapse}, {5, Op::kMedian}});
  const std::size_t before = MemoryBudget();
  SetMemoryBudget(MemoryBudget() - MemoryBudgetLeft() + (std::size_t{64} << 10));
  const std::string long_text(std::size_t{1} << 20, 'x');
  const std::vector<std::string_view> fields = {"c", "1", "2", long_text, "3"};
  const SummaryFault fault = summary.Add(fields, 3);
  SetMemoryBudget(before);
  EXPECT_EQ(fault.kind, SummaryFault::Kind::kOutOfMemory);
  EXPECT_EQ(ErrorMessage(SummaryError(fault, "in.txt")), "hitsweep: in.txt: out of memory");
  EXPECT_EQ(summary.members(), 0u);
}

// Random BED6 files clustered by bedtools merge -s -d D -c 5,4 -o OP and by a plain reference
// sweep with the summary: the same lines for every operation. Skipped without bedtools.
class AgainstBedtools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v bedtools >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bedtools";
    std::string pattern = ::testing::TempDir() + "hitsweep-summary-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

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
  std::vector<BedLine> lines;
  for (int i = 0; i < 300; ++i) {
    BedLine line;
    line.chrom = random() % 2 ? "c1" : "c0";
    line.start = random() % 6000;
    line.end = line.start + 1 + random() % 120;
    line.name = names[random() % std::size(names)];
    std::ostringstream score;
    if (random() % 4 == 0) {
      score << random() % 1000 << '.' << random() % 100;
    } else {
      score << static_cast<int>(random() % 9) - 3;
    }
    line.score = score.str();
    line.strand = random() % 2 ? "+" : "-";
    lines.push_back(line);
  }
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
  std::vector<const BedLine*> order;
  for (const BedLine& line : lines) order.push_back(&line);
  std::stable_sort(order.begin(), order.end(), [](const BedLine* a, const BedLine* b) {
    return std::tie(a->chrom, a->strand) < std::tie(b->chrom, b->strand);
  });
  std::vector<std::string> merged;
  ClusterSummary summary({{5, operation}, {4, operation}});
  std::uint64_t start = 0, end = 0;
  const auto close = [&](const BedLine& any) {
    std::string line = any.chrom + "\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t";
    EXPECT_TRUE(summary.Write(line));
    merged.push_back(line);
    summary.Clear();
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const BedLine& line = *order[i];
    if (i != 0) {
      const BedLine& before = *order[i - 1];
      if (line.chrom != before.chrom || line.strand != before.strand ||
          line.start > end + distance) {
        close(before);
      }
    }
    if (summary.members() == 0) start = line.start, end = line.end;
    end = std::max(end, line.end);
    const std::string coordinates[] = {std::to_string(line.start), std::to_string(line.end)};
    const std::vector<std::string_view> fields = {line.chrom, coordinates[0], coordinates[1],
                                                  line.name,  line.score,     line.strand};
    EXPECT_FALSE(summary.Add(fields, i + 1));
  }
  if (!order.empty()) close(*order.back());
  std::sort(merged.begin(), merged.end());
  return merged;
}

std::vector<std::string> SortedLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(AgainstBedtools, EveryOperationOnRandomClusters) {
  std::mt19937 random(11);
  for (int file = 0; file < 3; ++file) {
    const std::vector<BedLine> lines = RandomBed(random);
    const std::string bed = dir_ + "/in.bed";
    {
      std::ofstream out(bed);
      for (const BedLine& line : lines) {
        out << line.chrom << '\t' << line.start << '\t' << line.end << '\t' << line.name << '\t'
            << line.score << '\t' << line.strand << '\n';
      }
    }
    for (const std::uint64_t distance : {0, 25}) {
      for (int op = 0; op <= static_cast<int>(Op::kMode); ++op) {
        const auto operation = static_cast<Op>(op);
        const std::string name(OperationName(operation));
        SCOPED_TRACE("file " + std::to_string(file) + ", -d " + std::to_string(distance) + ", " +
                     name);
        const std::string got = dir_ + "/got";
        const std::string command = "bedtools merge -s -d " + std::to_string(distance) +
                                    " -c 5,4 -o " + name + " -i '" + bed + "' > '" + got + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(ReferenceMerge(lines, distance, operation), SortedLines(got));
      }
    }
  }
}

}  // namespace
}  // namespace hitsweep
