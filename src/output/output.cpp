/*
 * Collects report text and progress lines in blocks, then writes them to two descriptors. A block
 * notes the text offset that each progress line goes before, and Output::Write uses these offsets
 * when the order of the two streams matters. Report bytes go out through Output::Take, which keeps
 * the checksum and the first error; once an error is set, no more of the report or its progress
 * lines is accepted.
 */
#include "output/output.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace hitsweep {

bool OutputBlock::Grow(std::size_t n) {
  const std::size_t wanted = size_ + n;
  // Doubling keeps repeated appends cheap. When that much cannot be had, the exact need is tried
  // before the block fails: 1000 bytes full and 10 more wanted asks for 2000, then 1010.
  if (!room_.Reserve(std::max(wanted, 2 * room_.capacity()))) {
    if (!room_.Reserve(wanted)) {
      failed_ = true;
      return false;
    }
  }
  return true;
}

void OutputBlock::SequenceBegins(std::string_view sequence) {
  progress_.append("Working on hits from ");
  if (ShownAsItIs(sequence)) {
    progress_.append(sequence);
  } else {
    progress_.append(ShownName(sequence));
  }
  progress_ += '\n';
  // For a first sequence shown as chr1, at text offset 120, the pair is (120, 26): 21 bytes of
  // words, 4 of name and the line feed.
  progress_ends_.emplace_back(size_, progress_.size());
}

void OutputBlock::Append(std::string_view bytes) {
  if (char* p = Room(bytes.size())) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    Advance(p + bytes.size());
  }
}

void OutputBlock::Append(const OutputBlock& other) {
  const std::size_t text_at = size_;
  const std::size_t progress_at = progress_.size();
  Append(other.text());
  if (other.failed()) failed_ = true;
  progress_.append(other.progress());
  for (const auto& [offset, line_end] : other.progress_ends()) {
    // Both numbers count from the start of the other block, so they are moved by the lengths this
    // one had before the append.
    progress_ends_.emplace_back(text_at + offset, progress_at + line_end);
  }
}

Output::Output(int report_fd, int diagnostic_fd, OutputOptions options)
    : report_fd_(report_fd),
      diagnostic_fd_(diagnostic_fd),
      flush_every_line_(options.flush_every_line),
      flush_before_diagnostic_(options.flush_before_diagnostic),
      gather_progress_(options.gather_progress),
      quiet_(options.quiet) {}

int WriteWhole(int fd, std::string_view bytes) {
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

int Output::WriteAll(int fd, std::string_view bytes, std::string& kept) {
  if (fd < 0) {
    kept += bytes;
    return 0;
  }
  return WriteWhole(fd, bytes);
}

void Output::WriteGatheredProgress() {
  if (gathered_progress_.empty()) return;
  // A diagnostic that cannot be written has nowhere left to be reported.
  (void)WriteAll(diagnostic_fd_, gathered_progress_, kept_diagnostics_);
  gathered_progress_.clear();
}

// Report text is never held back, since Take writes it at once; only progress lines can be
// waiting.
void Output::Flush() { WriteGatheredProgress(); }

void Output::Take(std::string_view text) {
  if (error_ != 0 || text.empty()) return;
  if (checksum_on_) {
    // Starting from the checksum so far makes the result the same however the report is cut into
    // pieces.
    checksum_ = static_cast<std::uint32_t>(libdeflate_crc32(checksum_, text.data(), text.size()));
  }
  // Progress lines first: a line that says which sequence is being worked on does not come after
  // that sequence's clusters.
  WriteGatheredProgress();
  if (!flush_every_line_) {
    error_ = WriteAll(report_fd_, text, kept_report_);
    return;
  }
  while (!text.empty() && error_ == 0) {
    // Without a line feed, find gives npos and the minimum picks the last byte, so the rest goes
    // out whole: "ab\ncd" is written as 3 bytes, then 2.
    const std::size_t line = std::min(text.find('\n'), text.size() - 1) + 1;
    error_ = WriteAll(report_fd_, text.substr(0, line), kept_report_);
    text.remove_prefix(line);
  }
}

void Output::Write(const OutputBlock& block) {
  // Set before anything is written, so that none of an incomplete block reaches the report. An
  // earlier error is kept.
  if (block.failed() && error_ == 0) error_ = ENOMEM;
  const std::string_view text = block.text();
  if (!flush_before_diagnostic_) {
    // Where the two streams go apart, the order of their lines is in no file: the block's
    // progress lines go first, then its text in one write.
    ProgressLines(block.progress());
    Take(text);
    return;
  }
  std::size_t at = 0;
  std::size_t line = 0;
  for (const auto& [offset, line_end] : block.progress_ends()) {
    // With progress lines at offsets 0 and 300, the order is first line, bytes 0 to 299, second
    // line, then the rest after the loop.
    Take(text.substr(at, offset - at));
    at = offset;
    ProgressLines(block.progress().substr(line, line_end - line));
    line = line_end;
  }
  Take(text.substr(at));
}

void Output::ProgressLines(std::string_view lines) {
  if (quiet_ || lines.empty()) return;
  if (!gather_progress_) {
    while (!lines.empty()) {
      const std::size_t line = lines.find('\n');
      Progress(lines.substr(0, line));
      // Needs the line feed that ends each line: with npos, line + 1 would be 0 and the loop would
      // not advance.
      lines.remove_prefix(line + 1);
    }
    return;
  }
  if (flush_before_diagnostic_) Flush();
  if (error_ != 0) return;
  gathered_progress_.append(lines);
  if (gathered_progress_.size() >= kCapacity) WriteGatheredProgress();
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
  // Bounded like the report's pieces, for a run of sequences without clusters in between.
  if (gathered_progress_.size() >= kCapacity) WriteGatheredProgress();
}

void Output::Diagnostic(std::string_view line) {
  if (flush_before_diagnostic_) Flush();
  // Gathered progress lines are older than this one, so they go first.
  WriteGatheredProgress();
  std::string whole;
  whole.reserve(line.size() + 1);
  whole += line;
  whole += '\n';
  // A diagnostic that cannot be written has nowhere left to be reported.
  (void)WriteAll(diagnostic_fd_, whole, kept_diagnostics_);
}

void PrintPieces(OutputBlock& out, std::initializer_list<std::string_view> pieces) {
  // Starts at 1 for the line feed. Asking for all the room at once means a line is written whole
  // or not at all.
  std::size_t most = 1;
  for (const std::string_view piece : pieces) most += piece.size();
  char* p = out.Room(most);
  if (p == nullptr) return;
  for (const std::string_view piece : pieces) p = std::copy(piece.begin(), piece.end(), p);
  *p++ = '\n';
  out.Advance(p);
}

}  // namespace hitsweep
