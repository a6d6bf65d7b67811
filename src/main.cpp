// hitsweep HIT_FILE DISTANCE: clusters the hits of a file and writes the cluster report.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "error.h"
#include "hit_reader.h"
#include "output.h"
#include "sort.h"
#include "sweep.h"

namespace {

// True when standard output and standard error lead to one file (a terminal, a pipe, `2>&1`),
// where the order of their lines shows.
bool StreamsShareAFile() {
  struct stat out {};
  struct stat err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void WriteDiagnostic(const std::string& text) {
  // Nothing else can be done when standard error itself fails.
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Both phases of a run on the hit file at `path`. Returns 0, or kExitRunFailed with `error` set.
int Run(const char* path, double distance, hitsweep::Error& error) {
  hitsweep::HitTable table;
  if (!hitsweep::ReadHitFile(path, table, error)) return hitsweep::kExitRunFailed;
  const bool shared = StreamsShareAFile();
  hitsweep::OutputOptions options;
  options.flush_every_line = ::isatty(STDOUT_FILENO) == 1;
  options.flush_before_diagnostic = shared;
  options.gather_progress = !shared && ::isatty(STDERR_FILENO) != 1;
  hitsweep::Output out(STDOUT_FILENO, STDERR_FILENO, options);
  out.Diagnostic("Read hit file");
  hitsweep::ClusterGroups(table, distance, out);
  out.Flush();
  if (out.error() != 0) {
    error = {"", 0, std::string("cannot write to standard output: ") + std::strerror(out.error())};
    return hitsweep::kExitRunFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    WriteDiagnostic(std::string("Usage: ") + program + " hit_file distance\n");
    return hitsweep::kExitUsage;
  }
  const char* const path = argv[1];
  // The distance is read as atof reads it: the longest leading part that forms a number.
  const double distance = std::strtod(argv[2], nullptr);

  hitsweep::Error error;
  int status;
  try {
    status = Run(path, distance, error);
  } catch (const std::bad_alloc&) {
    // Memory that runs out in a standard container ends the run as it does anywhere else.
    error = hitsweep::Error::OutOfMemory(path);
    status = hitsweep::kExitRunFailed;
  }
  if (status != 0) WriteDiagnostic(hitsweep::ErrorMessage(error) + "\n");
  return status;
}
