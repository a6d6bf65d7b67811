#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hitsweep {

Output::Output(int report_fd, int diagnostic_fd, bool flush_every_line,
               bool flush_before_diagnostic)
    : report_fd_(report_fd),
      diagnostic_fd_(diagnostic_fd),
      flush_every_line_(flush_every_line),
      flush_before_diagnostic_(flush_before_diagnostic),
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

void Output::Flush() {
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
  if (flush_before_diagnostic_) Flush();
  if (error_ == 0) Diagnostic(line);
}

void Output::Diagnostic(std::string_view line) {
  if (flush_before_diagnostic_) Flush();
  std::string whole;
  whole.reserve(line.size() + 1);
  whole += line;
  whole += '\n';
  // A diagnostic that cannot be written has nowhere left to be reported.
  (void)WriteAll(diagnostic_fd_, whole, kept_diagnostics_);
}

}  // namespace hitsweep
