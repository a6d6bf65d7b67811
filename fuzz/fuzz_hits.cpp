// Fuzz target over the whole run: reading a hit file, then sorting, sweeping and reporting what
// was read. Whatever the bytes, the run either fails with a positioned error, or writes exactly
// the report (and each table form) and the progress lines of a plain reference clustering, built
// here from the bytes with standard containers: groups in a map, each sorted with std::stable_sort
// and swept with the joining test, numbers formatted with printf, value ranges and BED strands
// picked by plain loops.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "base/thresholds.h"
#include "cluster/sort.h"
#include "cluster/sweep.h"
#include "input/gzip.h"
#include "output/output.h"
#include "read/hit_reader.h"
#include "scale/chunk_runs.h"
#include "scale/read_whole.h"
#include "scale/run_ranges.h"
#include "scale/runs.h"
#include "scale/stream_ranges.h"
#include "scale/stream_sweep.h"

namespace {

using namespace hitsweep;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void Require(bool holds, const char* what) {
  if (!holds) Violated(what);
}

bool IsSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpaceByte(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSpaceByte(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

bool ReadUnsigned(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (!IsDigitByte(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// An optional sign, digits with an optional point, an optional exponent; finite once read.
bool ReadDecimal(const std::string& text, double& value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigitByte(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigitByte(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && IsDigitByte(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != text.size()) return false;
  value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value);
}

// The length of the well-formed UTF-8 sequence at `p` (of `n` bytes) by the table of well-formed
// byte sequences of the Unicode standard, C1 controls left out; 0 when there is none.
std::size_t Utf8Letter(const unsigned char* p, std::size_t n) {
  struct Form {
    unsigned char low[4], high[4];
    std::size_t length;
  };
  static constexpr Form kForms[] = {
      {{0xc2, 0xa0}, {0xc2, 0xbf}, 2},  // U+00A0..U+00BF
      {{0xc3, 0x80}, {0xdf, 0xbf}, 2},
      {{0xe0, 0xa0, 0x80}, {0xe0, 0xbf, 0xbf}, 3},
      {{0xe1, 0x80, 0x80}, {0xec, 0xbf, 0xbf}, 3},
      {{0xed, 0x80, 0x80}, {0xed, 0x9f, 0xbf}, 3},
      {{0xee, 0x80, 0x80}, {0xef, 0xbf, 0xbf}, 3},
      {{0xf0, 0x90, 0x80, 0x80}, {0xf0, 0xbf, 0xbf, 0xbf}, 4},
      {{0xf1, 0x80, 0x80, 0x80}, {0xf3, 0xbf, 0xbf, 0xbf}, 4},
      {{0xf4, 0x80, 0x80, 0x80}, {0xf4, 0x8f, 0xbf, 0xbf}, 4},
  };
  for (const Form& form : kForms) {
    if (n < form.length) continue;
    bool fits = true;
    for (std::size_t i = 0; i < form.length; ++i) {
      // The lead byte ranges over [low, high]; each byte after it ranges on its own.
      fits = fits && p[i] >= form.low[i] && p[i] <= form.high[i];
    }
    if (fits) return form.length;
  }
  return 0;
}

// A sequence name as a progress line shows it.
std::string Shown(const std::string& name) {
  std::string shown;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '\\') {
      shown += static_cast<char>(p[i++]);
      continue;
    }
    if (const std::size_t n = Utf8Letter(p + i, name.size() - i)) {
      shown.append(name, i, n);
      i += n;
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", p[i++]);
    shown += escape;
  }
  return shown;
}

struct ReferenceHit {
  std::string name;
  std::string sequence;
  std::string orientation;
  std::uint64_t start;
  std::uint64_t end;
  double value;
  std::string texts;  // start, end and value as they were read, tab-separated
  std::string value_text;
};

// The reference's joining test, written from its definition apart from the sweeps' own: the hit
// overlaps the cluster, or one of the distances between their end points is at most `distance`,
// the distances and the comparison in long double, which holds every coordinate and every
// difference of two exactly, and every double. They overlap when they share a coordinate, but on
// `half_open` bounds where only overlaps join (a negative or not-a-number distance), only when
// they share a base.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "the reference's joining test needs a long double that holds 64-bit integers");
bool ReferenceJoins(std::uint64_t first, std::uint64_t last, const ReferenceHit& hit,
                    double distance, bool half_open) {
  if (first <= hit.end && hit.start <= last) {
    return distance >= 0 || !half_open || (first < hit.end && hit.start < last);
  }
  const long double reach = distance;
  const long double ends[2] = {static_cast<long double>(first), static_cast<long double>(last)};
  const long double own[2] = {static_cast<long double>(hit.start),
                              static_cast<long double>(hit.end)};
  for (const long double a : ends) {
    for (const long double b : own) {
      if (reach >= std::fabs(a - b)) return true;
    }
  }
  return false;
}

// What the reference writes in each of the four forms.
struct ReferenceOutput {
  std::string report;
  std::string tsv;
  std::string clusters;
  std::string bed;
  std::string progress;
};

// The report, the table forms and the progress lines of the plain clustering, or false when the
// bytes are not a valid hit file.
bool ReferenceRun(std::string_view bytes, double distance, bool half_open,
                  ReferenceOutput& output) {
  std::string& report = output.report;
  std::string& progress = output.progress;
  const std::vector<std::string> words = Words(bytes);
  if (words.size() % 6 != 0) return false;
  std::map<std::pair<std::string, std::string>, std::vector<ReferenceHit>> groups;
  for (std::size_t i = 0; i < words.size(); i += 6) {
    ReferenceHit hit{words[i],
                     words[i + 1],
                     words[i + 2],
                     0,
                     0,
                     0,
                     words[i + 3] + "\t" + words[i + 4] + "\t" + words[i + 5],
                     words[i + 5]};
    if (!ReadUnsigned(words[i + 3], hit.start) || !ReadUnsigned(words[i + 4], hit.end) ||
        !ReadDecimal(words[i + 5], hit.value)) {
      return false;
    }
    groups[{hit.sequence, hit.orientation}].push_back(hit);
  }
  std::uint64_t number = 0;
  const std::string* last_sequence = nullptr;
  char line[128];
  const auto print = [&](const std::vector<ReferenceHit>& members, std::uint64_t first,
                         std::uint64_t last) {
    report += "Cluster: slc" + std::to_string(number) + " " + members.front().sequence + " " +
              std::to_string(first) + ".." + std::to_string(last) + "\n";
    for (const ReferenceHit& hit : members) {
      std::snprintf(line, sizeof line, "\t%g\t%" PRIu64 "\t%" PRIu64 "\n", hit.value, hit.start,
                    hit.end);
      report += hit.name + "\t" + hit.sequence + "\t" + hit.orientation + line;
      output.tsv += hit.name + "\t" + hit.sequence + "\t" + hit.orientation + "\t" + hit.texts +
                    "\t" + std::to_string(number) + "\n";
    }
    report += "\n";
    // The least and the greatest value, the first of equals.
    const ReferenceHit* least = &members.front();
    const ReferenceHit* greatest = &members.front();
    for (const ReferenceHit& hit : members) {
      if (hit.value < least->value) least = &hit;
      if (hit.value > greatest->value) greatest = &hit;
    }
    const std::string& orientation = members.front().orientation;
    output.clusters += std::to_string(number) + "\t" + members.front().sequence + "\t" +
                       orientation + "\t" + std::to_string(first) + "\t" + std::to_string(last) +
                       "\t" + std::to_string(members.size()) + "\t" + least->value_text + "\t" +
                       greatest->value_text + "\n";
    output.bed += members.front().sequence + "\t" + std::to_string(first) + "\t" +
                  std::to_string(last) + "\tslc" + std::to_string(number) + "\t" +
                  std::to_string(members.size()) + "\t" +
                  (orientation == "+" || orientation == "-" ? orientation : ".") + "\n";
  };
  for (auto& [key, hits] : groups) {
    if (last_sequence == nullptr || *last_sequence != key.first) {
      progress += "Working on hits from " + Shown(key.first) + "\n";
      last_sequence = &key.first;
    }
    std::stable_sort(hits.begin(), hits.end(), [](const ReferenceHit& a, const ReferenceHit& b) {
      return a.start < b.start;
    });
    std::vector<ReferenceHit> members;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    for (const ReferenceHit& hit : hits) {
      if (!members.empty() && ReferenceJoins(first, last, hit, distance, half_open)) {
        last = std::max(last, hit.end);
        members.push_back(hit);
        continue;
      }
      if (!members.empty()) print(members, first, last);
      ++number;
      members = {hit};
      first = hit.start;
      last = hit.end;
    }
    if (!members.empty()) print(members, first, last);
  }
  return true;
}

// The refusal of a run within a limit against that of the run in memory. Where the thresholds
// are shrunk a chunk is a few dozen bytes, shorter than many a refused line, and a line cut by
// its chunk's end is judged by the part the chunk holds: the hint at another format may then be
// given or left out where the whole line would not, so there the hint is left out of the
// comparison. Everything else must agree, and in the normal build the hint too.
bool SameRefusal(std::string_view limited, std::string_view whole) {
  if (limited == whole) return true;
  if (!limits::kSmall) return false;
  const auto without_hint = [](std::string_view what) {
    const std::size_t hint = what.rfind(" (it looks like ");
    return hint != std::string_view::npos && what.ends_with(')') ? what.substr(0, hint) : what;
  };
  return without_hint(limited) == without_hint(whole);
}

// The run within a memory limit on the same file (`raw`, the bytes as given, gzip or not), in
// memory: read in chunks (of a few bytes in the build with shrunk thresholds), sorted into runs,
// merged two at a time and swept as a stream. It must fail where the run that reads the whole
// file fails, with the same line and message, and otherwise write the reference's every form.
void CheckWithinLimit(std::string_view raw, const Joining& joining, bool valid,
                      const ReferenceOutput& wanted, const std::string* const (&wanted_outputs)[4],
                      const OutputFormat (&formats)[4]) {
  const int fd = memfd_create("fuzz-hits", 0);
  Require(fd >= 0, "no file in memory");
  Require(write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size()),
          "the file in memory not written");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::string dir = SpillDirectory("");
  ChunkRuns read;
  Error error;
  // Chunks are half the limit, or kMostChunk bytes where the thresholds are shrunk.
  const Settings settings{.threads = ThreadCount(1),
                          .memory = PlanMemory(true, std::size_t{64} << 20),
                          .temp_dir = dir,
                          .joining = joining,
                          .inputs = {path}};
  // The read stage of the run in memory, whose message (a hint at another format included) the
  // limited run must give.
  Settings in_memory = settings;
  in_memory.memory = PlanMemory(false, std::numeric_limits<std::size_t>::max());
  HitTable whole;
  InputRead whole_read;
  Error whole_error;
  const bool whole_ok = ReadWhole(in_memory, whole, whole_read, whole_error);
  SetMemoryBudget(settings.memory.budget);
  const bool ok = ReadChunkRuns(settings, read, error);
  SetMemoryBudget(std::numeric_limits<std::size_t>::max());
  close(fd);
  Require(ok == whole_ok, "the limited run and the whole run disagree on the file");
  if (!ok) {
    Require(error.kind == whole_error.kind && error.line == whole_error.line &&
                error.field_line == whole_error.field_line &&
                SameRefusal(error.what, whole_error.what),
            "the limited run's error differs from the whole run's");
    return;
  }
  Require(valid, "an invalid file accepted by the limited run");
  if (!read.whole) Require(MergeDown(read.spill, read.runs, 2, dir, error), "runs not merged");
  for (std::size_t f = 0; f < std::size(formats); ++f) {
    Output out(-1, -1);
    if (read.whole) {
      Require(ClusterGroups(read.table, joining, out, formats[f], 1).has_value(),
              "no memory to sweep");
    } else {
      StreamSweeper sweeper(joining, formats[f], out, 64);
      RunMerger merger(*read.spill, read.runs);
      while (merger.Next(error)) Require(sweeper.Take(merger, error), "the runs not read again");
      Require(!error, "the runs not read back");
      Require(sweeper.Finish(error), "the runs not read again");
    }
    out.Flush();
    Require(out.kept_report() == *wanted_outputs[f],
            "the limited run's output differs from the reference");
    Require(out.kept_diagnostics() == wanted.progress,
            "the limited run's progress lines differ from the reference");
    if (read.whole) continue;
    // The same runs cut into ranges and units of one hit, swept on three threads, the lines of
    // each held in a few bytes.
    std::vector<RunRange> ranges;
    Require(CutRunsIntoRanges(*read.spill, read.runs, 12, 3, ranges, error) && !ranges.empty(),
            "the runs not cut into ranges");
    Output apart(-1, -1);
    const RangeSweep sweep{joining, formats[f], 64, 64, 1, {}, false};
    ClusterCounts counts;
    std::optional<TallyFault> fault;
    Require(SweepRangesOnThreads(*read.spill, ranges, sweep, 3, apart, counts, fault, error),
            "the ranges not swept");
    apart.Flush();
    Require(apart.kept_report() == *wanted_outputs[f],
            "the ranges' output differs from the reference");
    Require(apart.kept_diagnostics() == wanted.progress,
            "the ranges' progress lines differ from the reference");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Compressed input is read as its text; a corrupt one must be refused with a reason.
  PageBlock decompressed;
  if (IsGzip(bytes)) {
    std::size_t text_size = 0;
    Error problem;
    if (!GunzipAll(bytes, decompressed, InputText::kPadding, kMaxInputBytes - 1, text_size, problem,
                   1)) {
      Require(problem && !problem.what.empty(), "a refused gzip file without a reason");
      return 0;
    }
    bytes = {decompressed.data(), text_size};
  }
  const double distances[] = {0,
                              1,
                              10,
                              -1,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              1e300,
                              0x1p53,
                              2.5};
  const double distance = distances[size % std::size(distances)];
  // The hit format's closed bounds, or the half-open ones of the formats -i reads.
  const bool half_open = size / std::size(distances) % 2 == 1;
  const Joining joining(distance, half_open ? Bounds::kHalfOpen : Bounds::kClosed);
  ReferenceOutput wanted;
  const bool valid = ReferenceRun(bytes, distance, half_open, wanted);

  const OutputFormat formats[] = {OutputFormat::kReport, OutputFormat::kTsv,
                                  OutputFormat::kClusters, OutputFormat::kBed};
  const std::string* const wanted_outputs[] = {&wanted.report, &wanted.tsv, &wanted.clusters,
                                               &wanted.bed};
  CheckWithinLimit({reinterpret_cast<const char*>(data), size}, joining, valid, wanted,
                   wanted_outputs, formats);
  HitTable table;
  Error error;
  if (!ParseHits(InputText::Copy(bytes), table, error, 1)) {
    Require(!valid, "a valid file refused");
    Require(error && !error.what.empty(), "an error without a message");
    const auto lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n') +
                                                  std::count(bytes.begin(), bytes.end(), '\r'));
    Require(error.line >= 1 && error.line <= lines + 1, "an error line outside the file");
    Require(
        error.field_line == 0 || (error.field_line > error.line && error.field_line <= lines + 1),
        "a field line before its record's, or outside the file");
    return 0;
  }
  Require(valid, "an invalid file accepted");
  Require(SortGroups(table, 1), "no memory to sort");
  // Every form from the one table: the sweep only reads it.
  for (std::size_t f = 0; f < std::size(formats); ++f) {
    // On one thread and on several: the output must not depend on how many.
    for (const int threads : {1, 3}) {
      Output out(-1, -1);
      Require(ClusterGroups(table, joining, out, formats[f], threads).has_value(),
              "no memory to sweep");
      out.Flush();
      Require(out.kept_report() == *wanted_outputs[f], "the output differs from the reference");
      Require(out.kept_diagnostics() == wanted.progress,
              "the progress lines differ from the reference");
    }
  }
  return 0;
}
