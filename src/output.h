// The two output streams of a run: the report on standard output, written through one large
// buffer, and whole diagnostic lines on standard error.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "thresholds.h"

namespace hitsweep {

// When the two streams are handed to the system, chosen from where they lead.
struct OutputOptions {
  // The report is handed to the system at the end of every line, as a terminal wants it.
  bool flush_every_line = false;
  // The report written so far is handed over before each diagnostic line, so that where both
  // streams reach one file their lines come in the order the run produced them; where they reach
  // different files that order is not in any file, and the flush would only cost a system call.
  bool flush_before_diagnostic = true;
  // Progress lines wait in memory and go out together, ahead of the report, whenever the report
  // is handed over (see Output::Flush) and before any other diagnostic: one system call per
  // sequence would cost more than the sequence's clusters where there are a million sequences of
  // a few hits. Meant for a diagnostic stream that nobody watches line by line (not a terminal).
  bool gather_progress = false;
  // No progress lines at all; other diagnostics are still written.
  bool quiet = false;
};

class Output {
 public:
  // Writes the report to `report_fd` and diagnostics to `diagnostic_fd`. A negative descriptor
  // keeps that stream in memory instead (see `kept_report`, `kept_diagnostics`), for tests.
  Output(int report_fd, int diagnostic_fd, OutputOptions options = {});
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() = default;

  // Room for at least `n` bytes (n <= kCapacity) at the end of the buffer, flushing first if
  // needed. Write there and hand the new end to `Advance`.
  char* Room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - cursor_) < n) Flush();
    return cursor_;
  }
  void Advance(char* new_cursor) { cursor_ = new_cursor; }
  // Room for a line of at most `most` bytes, as Room gives it; null when that is more than the
  // whole buffer, the line then to be written piece by piece with Append.
  char* LineRoom(std::size_t most) { return most <= kCapacity ? Room(most) : nullptr; }

  void Append(std::string_view bytes);
  void Append(char c) { *Room(1) = c, ++cursor_; }

  // Marks the end of a report line.
  void EndLine() {
    if (flush_every_line_) Flush();
  }

  // Hands everything buffered to the system: the gathered progress lines, then the report.
  // After the first failed write of the report nothing more of it is written; the failure is
  // kept for `error`.
  void Flush();

  // Writes one whole line (the line feed is added) to the diagnostic stream, in one system call.
  void Diagnostic(std::string_view line);
  // A diagnostic line that tells of progress: not written once the report has failed, since
  // there is no progress left to tell of, nor when the Output was made quiet. Gathered when the
  // Output was made to gather them.
  void Progress(std::string_view line);

  // What the sweep tells the output, which decides what to write and when to hand it over.
  // The clusters of a new sequence come next: writes "Working on hits from SEQUENCE".
  void SequenceBegins(std::string_view sequence);

  // The errno of the first failed report write, or 0.
  int error() const { return error_; }

  const std::string& kept_report() const { return kept_report_; }
  const std::string& kept_diagnostics() const { return kept_diagnostics_; }

  static constexpr std::size_t kCapacity = limits::kOutputBuffer;

 private:
  // Writes all of `bytes` to `fd`, or keeps them in `kept`. Returns 0 or the errno.
  static int WriteAll(int fd, std::string_view bytes, std::string& kept);
  void WriteGatheredProgress();

  int report_fd_;
  int diagnostic_fd_;
  bool flush_every_line_;
  bool flush_before_diagnostic_;
  bool gather_progress_;
  bool quiet_;
  int error_ = 0;
  std::string gathered_progress_;
  std::string progress_line_;
  std::unique_ptr<char[]> buffer_;
  char* cursor_;
  char* limit_;
  std::string kept_report_;
  std::string kept_diagnostics_;
};

}  // namespace hitsweep
