// Times the phases of one run separately, for profiling: phases [-i FORMAT] HIT_FILE DISTANCE
// [THREADS], a text format converted (over its own bytes, as a run does) before it is parsed.
// The report goes to /dev/null.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cluster/sort.h"
#include "cluster/sweep.h"
#include "formats/convert.h"
#include "formats/text_format.h"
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

}  // namespace

int main(int argc, char** argv) {
  hitsweep::ConvertOptions reading;
  if (argc >= 3 && std::string(argv[1]) == "-i") {
    if (!hitsweep::ReadInputFormat(argv[2], reading.format)) {
      std::fprintf(stderr, "phases: unknown format %s\n", argv[2]);
      return 2;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc != 3 && argc != 4) {
    std::fputs("usage: phases [-i FORMAT] HIT_FILE DISTANCE [THREADS]\n", stderr);
    return 2;
  }
  const int threads = argc == 4 ? std::atoi(argv[3]) : 1;
  auto mark = std::chrono::steady_clock::now();
  hitsweep::InputText text;
  hitsweep::Error error;
  if (!hitsweep::LoadFile(argv[1], text, error, threads)) {
    std::fprintf(stderr, "%s\n", hitsweep::ErrorMessage(error).c_str());
    return 2;
  }
  const double load = Since(mark);
  const bool converts = reading.format != hitsweep::InputFormat::kHits;
  if (converts) {
    hitsweep::InputText converted;
    if (!hitsweep::ConvertTextInPlace(std::move(text), reading, threads, converted, error)) {
      error.file = argv[1];
      std::fprintf(stderr, "%s\n", hitsweep::ErrorMessage(error).c_str());
      return 2;
    }
    text = std::move(converted);
  }
  const double convert = Since(mark);
  hitsweep::HitTable table;
  if (!hitsweep::ParseHits(
          std::move(text), table, error, threads, {},
          converts ? hitsweep::ValueRule::kAnyWord : hitsweep::ValueRule::kNumber)) {
    error.file = argv[1];
    std::fprintf(stderr, "%s\n", hitsweep::ErrorMessage(error).c_str());
    return 2;
  }
  const double parse = Since(mark);
  if (!hitsweep::SortGroups(table, threads)) {
    std::fputs("out of memory\n", stderr);
    return 2;
  }
  const double sort = Since(mark);
  const int null = ::open("/dev/null", O_WRONLY);
  hitsweep::Output out(null, null);
  hitsweep::ClusterGroups(table, std::strtod(argv[2], nullptr), out,
                          hitsweep::OutputFormat::kReport, threads);
  out.Flush();
  const double cluster = Since(mark);
  std::printf(
      "load %.3f s, convert %.3f s, parse %.3f s, sort %.3f s, sweep and report %.3f s, %zu "
      "hits, %zu groups\n",
      load, convert, parse, sort, cluster, table.hits.size(), table.group_count());
  return 0;
}
