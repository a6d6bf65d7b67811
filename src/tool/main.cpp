// hitsweep [OPTIONS] HIT_FILE DISTANCE: clusters the hits of a file and writes the clusters.
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>

#include "base/error.h"
#include "base/parallel.h"
#include "output/output.h"
#include "tool/command_line.h"
#include "tool/run.h"
#include "tool/run_settings.h"

namespace {

using hitsweep::CommandLine;

void WriteTo(int fd, const std::string& text) {
  // Nothing else can be done when the stream itself fails.
  (void)hitsweep::WriteWhole(fd, text);
}

// Writes the text of --help or --version; a failed write is the failure of the run, as it is for
// a report.
int PrintText(const std::string& text) {
  const int failed = hitsweep::WriteWhole(STDOUT_FILENO, text);
  if (failed == 0) return 0;
  WriteTo(STDERR_FILENO, hitsweep::ErrorMessage(hitsweep::Error::CannotWriteOutput(failed)) + "\n");
  return hitsweep::kExitRunFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) then fails with EFBIG, which ends the run with
  // its message and status 2 like any failed write, instead of killing the process mid-report.
  std::signal(SIGXFSZ, SIG_IGN);
  const char* const program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  CommandLine line;
  std::string problem;
  bool usage_line_too = true;
  if (!hitsweep::ParseCommandLine(argc, argv, line, problem, usage_line_too)) {
    std::string message;
    if (!problem.empty()) message = hitsweep::UsageMessage(problem) + "\n";
    if (usage_line_too) {
      message += hitsweep::UsageLine(program) + "\n" + hitsweep::HelpHintLine(program) + "\n";
    }
    WriteTo(STDERR_FILENO, message);
    return hitsweep::kExitUsage;
  }
  if (line.help || line.version) {
    return PrintText(line.help ? hitsweep::HelpText() : hitsweep::VersionText());
  }

  hitsweep::Error error;
  int status;
  try {
    const hitsweep::Settings settings = hitsweep::MakeSettings(line);
    // -t 0 is known to be several threads only once the cores are counted.
    if (settings.threads.count > 1) hitsweep::WaitAsleepForWork(argv);
    status = hitsweep::Run(settings, error);
  } catch (const std::bad_alloc&) {
    // Memory that runs out in a standard container ends the run as it does anywhere else.
    error = hitsweep::Error::OutOfMemory(line.path);
    status = hitsweep::kExitRunFailed;
  }
  if (status != 0) WriteTo(STDERR_FILENO, hitsweep::ErrorMessage(error) + "\n");
  return status;
}
