// hitsweep [OPTIONS] HIT_FILE DISTANCE: clusters the hits of a file and writes the clusters.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "command_line.h"
#include "error.h"
#include "parallel.h"
#include "run.h"

namespace {

using hitsweep::CommandLine;

void WriteTo(int fd, const std::string& text) {
  // Nothing else can be done when the stream itself fails.
  (void)!::write(fd, text.data(), text.size());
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

  if (line.threads > 1) hitsweep::WaitAsleepForWork(argv);

  hitsweep::Error error;
  int status;
  try {
    status = hitsweep::Run(line, error);
  } catch (const std::bad_alloc&) {
    // Memory that runs out in a standard container ends the run as it does anywhere else.
    error = hitsweep::Error::OutOfMemory(line.path);
    status = hitsweep::kExitRunFailed;
  }
  if (status != 0) WriteTo(STDERR_FILENO, hitsweep::ErrorMessage(error) + "\n");
  return status;
}
