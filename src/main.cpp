// hitsweep [OPTIONS] HIT_FILE DISTANCE: clusters the hits of a file and writes the clusters.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "command_line.h"
#include "error.h"
#include "hit_reader.h"
#include "memory.h"
#include "output.h"
#include "sort.h"
#include "sweep.h"

namespace {

using hitsweep::CommandLine;

// True when standard output and standard error lead to one file (a terminal, a pipe, `2>&1`),
// where the order of their lines shows.
bool StreamsShareAFile() {
  struct stat out {};
  struct stat err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void WriteTo(int fd, const std::string& text) {
  // Nothing else can be done when the stream itself fails.
  (void)!::write(fd, text.data(), text.size());
}

// Both phases of a run. Returns 0, or kExitRunFailed with `error` set.
int Run(const CommandLine& line, hitsweep::Error& error) {
  // A run that needs more than the machine can back ends with "out of memory", before the system
  // would kill it.
  if (const auto backed = hitsweep::MachineBackedMemory()) hitsweep::SetMemoryBudget(*backed);
  hitsweep::HitTable table;
  if (!hitsweep::ReadHitFile(line.path.c_str(), table, error, line.threads)) {
    if (!error.decompress_with.empty()) {
      error.what += " (decompress it first: " + error.decompress_with + " -dc " +
                    hitsweep::ShellWord(line.path) + " | hitsweep - " +
                    hitsweep::ShellWord(line.distance_text) + ")";
    }
    return hitsweep::kExitRunFailed;
  }
  if (!hitsweep::SortGroups(table, line.threads)) {
    error = hitsweep::Error::OutOfMemory(line.path);
    return hitsweep::kExitRunFailed;
  }
  const bool shared = StreamsShareAFile();
  hitsweep::OutputOptions options;
  options.flush_every_line = ::isatty(STDOUT_FILENO) == 1;
  options.flush_before_diagnostic = shared;
  options.gather_progress = !shared && ::isatty(STDERR_FILENO) != 1;
  options.quiet = line.quiet;
  hitsweep::Output out(STDOUT_FILENO, STDERR_FILENO, options);
  if (!line.quiet) out.Diagnostic("Read hit file");
  const bool memory_lasted =
      hitsweep::ClusterGroups(table, line.distance, out, line.format, line.threads);
  out.Flush();
  if (!memory_lasted || out.error() == ENOMEM) {
    error = hitsweep::Error::OutOfMemory(line.path);
    return hitsweep::kExitRunFailed;
  }
  if (out.error() != 0) {
    error = {"", 0, std::string("cannot write to standard output: ") + std::strerror(out.error())};
    return hitsweep::kExitRunFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  CommandLine line;
  std::string problem;
  bool usage_line_too = true;
  if (!hitsweep::ParseCommandLine(argc, argv, line, problem, usage_line_too)) {
    std::string message;
    if (!problem.empty()) message = hitsweep::ErrorMessage({"", 0, problem}) + "\n";
    if (usage_line_too) message += hitsweep::UsageLine(program) + "\n";
    WriteTo(STDERR_FILENO, message);
    return hitsweep::kExitUsage;
  }
  if (line.help || line.version) {
    WriteTo(STDOUT_FILENO, line.help ? hitsweep::HelpText() : hitsweep::VersionText());
    return 0;
  }

  hitsweep::Error error;
  int status;
  try {
    status = Run(line, error);
  } catch (const std::bad_alloc&) {
    // Memory that runs out in a standard container ends the run as it does anywhere else.
    error = hitsweep::Error::OutOfMemory(line.path);
    status = hitsweep::kExitRunFailed;
  }
  if (status != 0) WriteTo(STDERR_FILENO, hitsweep::ErrorMessage(error) + "\n");
  return status;
}
