// The cost of the cluster summaries: MEMBERS generated members (BED6-like fields, a name from a
// few hundred and an integer or decimal score) in clusters of SIZE, each operation on columns 5
// and 4 (as `-c 5,4 -o OP`, numeric operations on column 5 alone), every member added and every
// cluster written, timed after the fields are made. Prints, for each operation, the nanoseconds a
// member (the median of RUNS) and the most bytes the summary held.
//
//   summary_speed [MEMBERS [SIZE [RUNS]]]     defaults: 10000000 members, clusters of 20, 5 runs
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hits/summary.h"

namespace {

using hitsweep::ClusterSummary;
using hitsweep::SummaryOperation;
using hitsweep::SummaryPair;

struct Member {
  std::string name;
  std::string score;
};

std::vector<Member> MakeMembers(std::size_t count) {
  std::mt19937_64 random(5);
  std::vector<Member> members(count);
  for (Member& member : members) {
    member.name = "gene" + std::to_string(random() % 500);
    member.score = random() % 4 == 0 ? std::to_string(random() % 1000) + ".25"
                                     : std::to_string(random() % 100);
  }
  return members;
}

// Seconds to summarise every cluster of `size` members, and the most bytes held.
double Summarise(const std::vector<Member>& members, std::size_t size,
                 std::vector<SummaryPair> pairs, std::size_t& most_held, std::size_t& written) {
  ClusterSummary summary(std::move(pairs));
  std::string out;
  std::string_view fields[6] = {"chr1", "100", "200", "", "", "+"};
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < members.size(); ++i) {
    fields[3] = members[i].name;
    fields[4] = members[i].score;
    if (summary.Add(fields, i + 1)) std::abort();
    if ((i + 1) % size == 0 || i + 1 == members.size()) {
      most_held = std::max(most_held, summary.HeldBytes());
      out.clear();
      if (!summary.Write(out)) std::abort();
      written += out.size();
      summary.Clear();
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
  const std::size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (count == 0 || size == 0 || runs <= 0) {
    std::fprintf(stderr, "usage: summary_speed [MEMBERS [SIZE [RUNS]]]\n");
    return 1;
  }
  const std::vector<Member> members = MakeMembers(count);
  std::printf("%zu members in clusters of %zu, median of %d runs\n", count, size, runs);
  for (int op = 0; op <= static_cast<int>(SummaryOperation::kMode); ++op) {
    const auto operation = static_cast<SummaryOperation>(op);
    std::vector<SummaryPair> pairs = {{5, operation}};
    if (!hitsweep::ReadsNumbers(operation)) pairs.push_back({4, operation});
    std::vector<double> seconds;
    std::size_t most_held = 0, written = 0;
    for (int run = 0; run < runs; ++run) {
      seconds.push_back(Summarise(members, size, pairs, most_held, written));
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("%-15s %6.1f ns/member  held %zu bytes  (%zu bytes written)\n",
                std::string(hitsweep::OperationName(operation)).c_str(),
                median * 1e9 / static_cast<double>(count), most_held, written / runs);
  }
  return 0;
}
