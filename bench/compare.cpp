// Checks that a hitsweep report and the output of `bedtools cluster` put the hits into the same
// clusters: every pair of hits shares a cluster in one exactly when it does in the other.
//
//   compare HITSWEEP_REPORT BEDTOOLS_OUTPUT
//
// Hits are matched by name (the benchmark's names are unique). Prints a summary; exits 1 on any
// difference.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: compare HITSWEEP_REPORT BEDTOOLS_OUTPUT\n";
    return 2;
  }
  std::unordered_map<std::string, std::uint64_t> cluster_of;
  std::ifstream report(argv[1]);
  std::string line;
  std::uint64_t cluster = 0;
  while (std::getline(report, line)) {
    if (line.empty()) continue;
    if (line.rfind("Cluster: slc", 0) == 0) {
      cluster = std::stoull(line.substr(12));
      continue;
    }
    cluster_of.emplace(line.substr(0, line.find('\t')), cluster);
  }
  std::unordered_map<std::uint64_t, std::uint64_t> ours_to_theirs;
  std::unordered_map<std::uint64_t, std::uint64_t> theirs_to_ours;
  std::ifstream bed(argv[2]);
  std::uint64_t hits = 0;
  std::uint64_t differences = 0;
  while (std::getline(bed, line)) {
    // chrom start end name score strand cluster
    std::size_t field_start[7];
    std::size_t at = 0;
    for (int f = 0; f < 7; ++f) {
      field_start[f] = at;
      at = line.find('\t', at) + 1;
    }
    const std::string name = line.substr(field_start[3], field_start[4] - field_start[3] - 1);
    const std::uint64_t theirs = std::stoull(line.substr(field_start[6]));
    ++hits;
    const auto found = cluster_of.find(name);
    if (found == cluster_of.end()) {
      if (differences++ < 5) std::cerr << "missing from the report: " << name << "\n";
      continue;
    }
    const std::uint64_t ours = found->second;
    const auto [a, new_a] = ours_to_theirs.emplace(ours, theirs);
    const auto [b, new_b] = theirs_to_ours.emplace(theirs, ours);
    if (a->second != theirs || b->second != ours) {
      if (differences++ < 5) std::cerr << "cluster differs for " << name << "\n";
    }
  }
  if (hits != cluster_of.size()) {
    std::cerr << "hit counts differ: " << cluster_of.size() << " in the report, " << hits
              << " from bedtools\n";
    ++differences;
  }
  std::printf("%llu hits, %zu clusters, %llu differences\n", static_cast<unsigned long long>(hits),
              ours_to_theirs.size(), static_cast<unsigned long long>(differences));
  return differences == 0 ? 0 : 1;
}
