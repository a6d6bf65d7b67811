// The output of a run: blocks of report text formatted apart, and the two streams they and the
// diagnostics go to, the report on standard output and whole lines on standard error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "base/thresholds.h"
#include "hits/number_format.h"

namespace hitsweep {

// Writes all of `bytes` to `fd`, going on after a write that takes only a part of them or is
// interrupted by a signal. Returns 0, or the errno of the write that failed.
int WriteWhole(int fd, std::string_view bytes);

// A block of report text, formatted apart from the stream it goes to (by any thread), with the
// sequences whose progress line comes before given offsets of it. Grows as it is written; Clear
// keeps its room for the next block.
class OutputBlock {
 public:
  // Room for at least `n` bytes at the end of the text. Write there and hand the new end to
  // Advance. Returns null when memory runs out (see failed()).
  char* Room(std::size_t n) {
    if (room_.capacity() - size_ < n && !Grow(n)) return nullptr;
    return room_.data() + size_;
  }
  void Advance(char* new_end) { size_ = static_cast<std::size_t>(new_end - room_.data()); }
  void Append(std::string_view bytes);
  void Append(char c) {
    if (char* p = Room(1)) Advance(p + 1), *p = c;
  }

  // The clusters of `sequence` follow: its progress line, "Working on hits from SEQUENCE" (as
  // ShownName shows it), goes before them. Made here, while the sequence is at hand.
  void SequenceBegins(std::string_view sequence);

  // Where the block ends now, its text and its progress lines, to cut it back to.
  struct Mark {
    std::size_t size;
    std::size_t progress;
    std::size_t progress_lines;
  };
  Mark MarkNow() const { return {size_, progress_.size(), progress_ends_.size()}; }
  // Forgets what was written after `mark`, made since the last Clear.
  void CutTo(const Mark& mark) {
    size_ = std::min(size_, mark.size);
    progress_.resize(std::min(progress_.size(), mark.progress));
    progress_ends_.resize(std::min(progress_ends_.size(), mark.progress_lines));
  }

  // Makes room for `bytes` of text in all, so that the block does not grow until it holds more.
  // False when memory runs out (the block is as it was, and has not failed).
  bool Reserve(std::size_t bytes) { return room_.Reserve(bytes); }
  // Appends the text and the progress lines of `other`.
  void Append(const OutputBlock& other);

  void Clear() {
    size_ = 0;
    progress_.clear();
    progress_ends_.clear();
  }

  std::string_view text() const { return {room_.data(), size_}; }
  // The progress lines of the block, each with its line feed, one after the other.
  std::string_view progress() const { return progress_; }
  // For each progress line, the offset in text() that it goes before, and where it ends in
  // progress().
  const std::vector<std::pair<std::size_t, std::size_t>>& progress_ends() const {
    return progress_ends_;
  }
  // True once memory ran out: what the block holds is not the whole of what was written to it.
  bool failed() const { return failed_; }

 private:
  bool Grow(std::size_t n);

  PageBlock room_;
  std::size_t size_ = 0;
  bool failed_ = false;
  std::string progress_;
  std::vector<std::pair<std::size_t, std::size_t>> progress_ends_;
};

// Where a writer of report blocks hands them, one after the other.
class BlockSink {
 public:
  // Takes the next block of the report.
  virtual void Write(const OutputBlock& block) = 0;
  // The errno of the first failed write of the report that this sink knows of, or 0.
  virtual int error() const = 0;

 protected:
  ~BlockSink() = default;
};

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

// The two streams. The report is handed to the system a block at a time, so that what is written
// when depends on the blocks alone, never on which thread formatted them when: where the two
// streams reach one file, in the parts between the block's progress lines, each written before
// its part; elsewhere the block's progress lines first, then the whole block; on a terminal, a
// line at a time.
class Output final : public BlockSink {
 public:
  // Writes the report to `report_fd` and diagnostics to `diagnostic_fd`. A negative descriptor
  // keeps that stream in memory instead (see `kept_report`, `kept_diagnostics`), for tests.
  Output(int report_fd, int diagnostic_fd, OutputOptions options = {});
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() = default;

  // Writes the next block of the report, with its progress lines where it says. A block that ran
  // out of memory is a failure of the report (see error()).
  void Write(const OutputBlock& block) override;

  // Hands the gathered progress lines to the system. After the first failed write of the report
  // nothing more of it is written; the failure is kept for `error`.
  void Flush();

  // Writes one whole line (the line feed is added) to the diagnostic stream, in one system call.
  void Diagnostic(std::string_view line);
  // A diagnostic line that tells of progress: not written once the report has failed, since
  // there is no progress left to tell of, nor when the Output was made quiet. Gathered when the
  // Output was made to gather them.
  void Progress(std::string_view line);

  // From here on, keeps the CRC-32 of the report's bytes as they are handed to the system, for a
  // form that carries the checksum of what it wrote (the shard form).
  void BeginChecksum() {
    checksum_on_ = true;
    checksum_ = 0;
  }
  std::uint32_t checksum() const { return checksum_; }

  // The errno of the first failed report write (ENOMEM when a block ran out of memory), or 0.
  int error() const override { return error_; }

  const std::string& kept_report() const { return kept_report_; }
  const std::string& kept_diagnostics() const { return kept_diagnostics_; }

  // The most progress lines gathered before they are written.
  static constexpr std::size_t kCapacity = limits::kOutputBuffer;

 private:
  // WriteWhole to `fd`, or keeps `bytes` in `kept`. Returns 0 or the errno.
  static int WriteAll(int fd, std::string_view bytes, std::string& kept);
  void WriteGatheredProgress();
  // Writes `text` to the report (line by line when every line is flushed).
  void Take(std::string_view text);
  // Progress for each of the lines in `lines` (each with its line feed).
  void ProgressLines(std::string_view lines);

  int report_fd_;
  int diagnostic_fd_;
  bool flush_every_line_;
  bool flush_before_diagnostic_;
  bool gather_progress_;
  bool quiet_;
  int error_ = 0;
  bool checksum_on_ = false;
  std::uint32_t checksum_ = 0;
  std::string gathered_progress_;
  std::string kept_report_;
  std::string kept_diagnostics_;
};

// Writes `pieces` one after the other and a line feed to `out`; nothing when `out` has no room
// left (its failure is then the output's).
void PrintPieces(OutputBlock& out, std::initializer_list<std::string_view> pieces);

// A number's decimal text, for PrintPieces.
class NumberText {
 public:
  explicit NumberText(std::uint64_t number)
      : length_(static_cast<std::size_t>(FormatUnsigned(number, digits_) - digits_)) {}
  operator std::string_view() const { return {digits_, length_}; }

 private:
  char digits_[20];
  std::size_t length_;
};

}  // namespace hitsweep
