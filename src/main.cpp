// hitsweep HIT_FILE DISTANCE: clusters the hits of a file and writes the cluster report.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster.h"
#include "hit_reader.h"
#include "input.h"
#include "output.h"

namespace {

constexpr int kUsageError = 1;
constexpr int kRunError = hitsweep::kRunFailed;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    WriteDiagnostic(std::string("Usage: ") + program + " hit_file distance\n");
    return kUsageError;
  }
  const char* const path = argv[1];
  // The distance is read as atof reads it: the longest leading part that forms a number.
  const double distance = std::strtod(argv[2], nullptr);

  hitsweep::HitTable table;
  std::string message;
  if (!hitsweep::ReadHitFile(path, table, message)) {
    WriteDiagnostic(message + "\n");
    return kRunError;
  }
  const bool shared = StreamsShareAFile();
  hitsweep::Output out(STDOUT_FILENO, STDERR_FILENO, ::isatty(STDOUT_FILENO) == 1, shared,
                       !shared && ::isatty(STDERR_FILENO) != 1);
  out.Diagnostic("Read hit file");
  hitsweep::ClusterGroups(table, distance, out);
  out.Flush();
  if (out.error() != 0) {
    out.Diagnostic(std::string("hitsweep: cannot write to standard output: ") +
                   std::strerror(out.error()));
    return kRunError;
  }
  return 0;
}
