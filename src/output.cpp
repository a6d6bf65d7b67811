#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "error.h"

namespace hitsweep {

Output::Output(int report_fd, int diagnostic_fd, OutputOptions options)
    : report_fd_(report_fd),
      diagnostic_fd_(diagnostic_fd),
      flush_every_line_(options.flush_every_line),
      flush_before_diagnostic_(options.flush_before_diagnostic),
      gather_progress_(options.gather_progress),
      quiet_(options.quiet),
      buffer_(new char[kCapacity]),
      cursor_(buffer_.get()),
      limit_(buffer_.get() + kCapacity) {}

int Output::WriteAll(int fd, std::string_view bytes, std::string& kept) {
  if (fd < 0) {
    kept += bytes;
    return 0;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void Output::WriteGatheredProgress() {
  if (gathered_progress_.empty()) return;
  // A diagnostic that cannot be written has nowhere left to be reported.
  (void)WriteAll(diagnostic_fd_, gathered_progress_, kept_diagnostics_);
  gathered_progress_.clear();
}

void Output::Flush() {
  // Progress lines first: a line that says which sequence is being worked on does not come after
  // that sequence's clusters.
  WriteGatheredProgress();
  const std::string_view pending{buffer_.get(), static_cast<std::size_t>(cursor_ - buffer_.get())};
  cursor_ = buffer_.get();
  if (pending.empty() || error_ != 0) return;
  error_ = WriteAll(report_fd_, pending, kept_report_);
}

void Output::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t room = static_cast<std::size_t>(limit_ - cursor_);
    if (room == 0) {
      Flush();
      room = kCapacity;
    }
    const std::size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(cursor_, bytes.data(), n);
    cursor_ += n;
    bytes.remove_prefix(n);
  }
}

void Output::Progress(std::string_view line) {
  if (quiet_) return;
  if (flush_before_diagnostic_) Flush();
  if (error_ != 0) return;
  if (!gather_progress_) {
    Diagnostic(line);
    return;
  }
  gathered_progress_.append(line);
  gathered_progress_ += '\n';
  // Bounded like the report's buffer, for a run of sequences without clusters in between.
  if (gathered_progress_.size() >= kCapacity) WriteGatheredProgress();
}

void Output::SequenceBegins(std::string_view sequence) {
  if (quiet_) return;
  progress_line_.assign("Working on hits from ");
  if (ShownAsItIs(sequence)) {
    progress_line_.append(sequence);
  } else {
    progress_line_.append(ShownName(sequence));
  }
  Progress(progress_line_);
}

void Output::Diagnostic(std::string_view line) {
  if (flush_before_diagnostic_) Flush();
  WriteGatheredProgress();
  std::string whole;
  whole.reserve(line.size() + 1);
  whole += line;
  whole += '\n';
  // A diagnostic that cannot be written has nowhere left to be reported.
  (void)WriteAll(diagnostic_fd_, whole, kept_diagnostics_);
}

}  // namespace hitsweep
