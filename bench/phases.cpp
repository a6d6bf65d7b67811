// Times the phases of one run separately, for profiling:
//
//   phases [-i bed|sam] HIT_FILE DISTANCE THREADS OUT
//
// Prints one line of seconds: read (the file into memory), convert (-i bed only, else 0), split
// (records split, values checked, groups numbered and laid out), sort, sweep (the clusters found
// and formatted, the report handed to /dev/null) and write (what the same sweep costs more when
// its report goes to the file OUT instead). The report is made as hitsweep makes it, on THREADS
// threads. With -i sam, read is the alignment file made into hit lines (inflating its BGZF
// blocks on htslib's threads, decoding the records into lines on THREADS), and inflate, before
// it, the BGZF data alone decompressed on htslib's threads and copied out, as the reader does.
#include <fcntl.h>
#include <htslib/bgzf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/sort.h"
#include "cluster/sweep.h"
#include "formats/convert.h"
#include "formats/sam.h"
#include "input/input.h"
#include "output/output.h"
#include "read/hit_reader.h"

namespace {

double Since(std::chrono::steady_clock::time_point& mark) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - mark).count();
  mark = now;
  return seconds;
}

int Fail(const hitsweep::Error& error, const char* path) {
  hitsweep::Error named = error;
  if (named.file.empty()) named.file = path;
  std::fprintf(stderr, "phases: %s\n", hitsweep::ErrorMessage(named).c_str());
  return 2;
}

// The sweep of the sorted `table` with its report written to `fd` and its progress lines to
// `null`.
bool Sweep(const hitsweep::HitTable& table, const hitsweep::Joining& joining, int threads, int fd,
           int null) {
  hitsweep::Output out(fd, null);
  const bool swept =
      hitsweep::ClusterGroups(table, joining, out, hitsweep::OutputFormat::kReport, threads)
          .has_value();
  out.Flush();
  return swept && out.error() == 0;
}

// The BGZF data of `path` decompressed on htslib's threads (as many as the reader starts) and
// copied out in blocks; false when it cannot be read.
bool Inflate(const char* path, int threads) {
  BGZF* data = bgzf_open(path, "r");
  if (data == nullptr) return false;
  if (threads > 1) bgzf_mt(data, std::min(threads, hitsweep::kMostAlignmentThreads), 256);
  std::vector<char> block(BGZF_MAX_BLOCK_SIZE);
  ssize_t got = 0;
  while ((got = bgzf_read(data, block.data(), block.size())) > 0) {
  }
  return bgzf_close(data) == 0 && got == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool bed = false;
  bool sam = false;
  if (argc > 2 && std::strcmp(argv[1], "-i") == 0) {
    bed = std::strcmp(argv[2], "bed") == 0;
    sam = std::strcmp(argv[2], "sam") == 0;
    argc -= 2;
    argv += 2;
  }
  if (argc != 5) {
    std::fputs("usage: phases [-i bed|sam] HIT_FILE DISTANCE THREADS OUT\n", stderr);
    return 2;
  }
  const char* const path = argv[1];
  // BED's bounds are half-open, as a run of -i bed reads them.
  const hitsweep::Joining joining(std::strtod(argv[2], nullptr), bed || sam
                                                                     ? hitsweep::Bounds::kHalfOpen
                                                                     : hitsweep::Bounds::kClosed);
  const int threads = std::atoi(argv[3]);
  auto mark = std::chrono::steady_clock::now();
  double inflate = 0;
  if (sam) {
    if (!Inflate(path, threads)) {
      std::fprintf(stderr, "phases: cannot inflate %s\n", path);
      return 2;
    }
    inflate = Since(mark);
  }
  hitsweep::InputText text;
  hitsweep::Error error;
  if (sam ? !hitsweep::ReadAlignments(path, {.threads = hitsweep::ThreadCount(threads)}, text,
                                      error)
          : !hitsweep::LoadFile(path, text, error, threads)) {
    return Fail(error, path);
  }
  const double read = Since(mark);
  double convert = 0;
  hitsweep::ValueRule values = sam ? hitsweep::ValueRule::kAnyWord : hitsweep::ValueRule::kNumber;
  if (bed) {
    hitsweep::InputText converted;
    hitsweep::TextLead lead;
    // Over the text's own bytes, as a run converts it.
    if (!hitsweep::ConvertTextInPlace(std::move(text), {hitsweep::InputFormat::kBed, false},
                                      threads, lead, converted, error)) {
      return Fail(error, path);
    }
    text = std::move(converted);
    values = hitsweep::ValueRule::kAnyWord;
    convert = Since(mark);
  }
  hitsweep::HitTable table;
  if (!hitsweep::ParseHits(std::move(text), table, error, threads, {}, values)) {
    return Fail(error, path);
  }
  const double split = Since(mark);
  if (!hitsweep::SortGroups(table, threads)) {
    std::fputs("phases: out of memory\n", stderr);
    return 2;
  }
  const double sort = Since(mark);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || !Sweep(table, joining, threads, null, null)) {
    std::fputs("phases: the sweep to /dev/null failed\n", stderr);
    return 2;
  }
  const double sweep = Since(mark);
  const int out = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || !Sweep(table, joining, threads, out, null) || ::close(out) != 0) {
    std::fprintf(stderr, "phases: cannot write %s\n", argv[4]);
    return 2;
  }
  const double swept_to_file = Since(mark);
  if (sam) std::printf("inflate %.3f ", inflate);
  std::printf(
      "read %.3f convert %.3f split %.3f sort %.3f sweep %.3f write %.3f hits %zu groups %zu\n",
      read, convert, split, sort, sweep, swept_to_file > sweep ? swept_to_file - sweep : 0.0,
      table.hits.size(), table.group_count());
  return 0;
}
