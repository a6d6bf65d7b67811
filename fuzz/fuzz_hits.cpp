// Fuzz target over the whole run: reading a hit file, then sorting, sweeping and reporting what
// was read. Whatever the bytes, the run either fails with a positioned error, or writes a report
// in which every hit read appears exactly once, in a cluster of its own group, numbered in order,
// with bounds that begin at or before its start (and reach it, for a hit whose end is not below
// its start).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cluster.h"
#include "gzip.h"
#include "hit_reader.h"
#include "output.h"
#include "report.h"

namespace {

using namespace hitsweep;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void Require(bool holds, const char* what) {
  if (!holds) Violated(what);
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    Require(end != std::string_view::npos, "report ends without a line feed");
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t at = line.find(separator);
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

std::uint64_t Number(std::string_view text) {
  std::uint64_t value = 0;
  Require(ParseCoordinate(text, value) == FieldStatus::kOk, "number in the report");
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Compressed input is read as its text; a corrupt one must be refused with a reason.
  PageBlock decompressed;
  if (IsGzip(bytes)) {
    std::size_t text_size = 0;
    std::string problem;
    if (!GunzipAll(bytes, decompressed, InputText::kPadding, text_size, problem)) {
      Require(!problem.empty(), "a refused gzip file without a reason");
      return 0;
    }
    bytes = {decompressed.data(), text_size};
  }
  HitTable table;
  ReadError error;
  if (!ParseHits(InputText::Copy(bytes), table, error)) {
    Require(!error.message.empty(), "an error without a message");
    const auto lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n') +
                                                  std::count(bytes.begin(), bytes.end(), '\r'));
    Require(error.line >= 1 && error.line <= lines + 1, "an error line outside the file");
    return 0;
  }

  // Every hit's own line, as the report must show it somewhere.
  Output expected(-1, -1, false);
  std::size_t hits = 0;
  for (const Group& group : table.groups) {
    Require(group.count > 0, "an empty group");
    for (const Hit& hit : table.HitsOf(group)) PrintHit(expected, table.text.begin(), group, hit);
    hits += group.count;
  }
  expected.Flush();

  const double distances[] = {0, 1, 10, -1, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), 1e300};
  Output out(-1, -1, false);
  ClusterGroups(table, distances[size % std::size(distances)], out);
  out.Flush();

  std::vector<std::string_view> seen;
  std::uint64_t cluster = 0;
  std::string_view sequence;
  std::string_view orientation;
  std::uint64_t cluster_start = 0;
  std::uint64_t cluster_end = 0;
  bool in_block = false;
  bool block_has_members = false;
  for (const std::string_view line : Lines(out.kept_report())) {
    if (!in_block) {
      Require(line.starts_with("Cluster: slc"), "a block without its header");
      const std::vector<std::string_view> words = Split(line.substr(12), ' ');
      Require(words.size() == 3, "header fields");
      Require(Number(words[0]) == ++cluster, "cluster numbers out of order");
      sequence = words[1];
      const std::size_t dots = words[2].find("..");
      Require(dots != std::string_view::npos, "header bounds");
      cluster_start = Number(words[2].substr(0, dots));
      cluster_end = Number(words[2].substr(dots + 2));
      in_block = true;
      block_has_members = false;
      orientation = {};
      continue;
    }
    if (line.empty()) {
      Require(block_has_members, "a cluster without members");
      in_block = false;
      continue;
    }
    const std::vector<std::string_view> fields = Split(line, '\t');
    Require(fields.size() == 6, "hit line fields");
    Require(fields[1] == sequence, "a hit in a cluster of another sequence");
    if (block_has_members) Require(fields[2] == orientation, "a cluster across orientations");
    orientation = fields[2];
    const std::uint64_t start = Number(fields[4]);
    const std::uint64_t end = Number(fields[5]);
    Require(cluster_start <= start, "a hit starting before its cluster");
    if (start <= end) Require(start <= cluster_end, "a hit starting after its cluster's end");
    seen.push_back(line);
    block_has_members = true;
  }
  Require(!in_block, "a block left open");

  std::vector<std::string_view> wanted;
  for (const std::string_view line : Lines(expected.kept_report())) wanted.push_back(line);
  Require(seen.size() == hits && wanted.size() == hits, "hits lost or repeated");
  std::sort(seen.begin(), seen.end());
  std::sort(wanted.begin(), wanted.end());
  Require(seen == wanted, "the report's hits are not the hits read");
  return 0;
}
