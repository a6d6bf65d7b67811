#include "input/chunked_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/byte_classes.h"
#include "base/checksum.h"
#include "base/files.h"
#include "base/thresholds.h"
#include "hits/lines.h"
#include "input/gzip.h"

namespace hitsweep {

namespace {

// The compressed bytes read at a time.
constexpr std::size_t kRawRead = std::size_t{1} << 20;

// The word starts of a 64-byte block whose whitespace is `space`, after a byte that is whitespace
// when `space_before` is 1; only the block's first `bytes` bytes count.
std::uint64_t WordStartsOf(std::uint64_t space, std::uint64_t space_before, std::size_t bytes) {
  std::uint64_t starts = ~space & ((space << 1) | space_before);
  if (bytes < 64) starts &= (std::uint64_t{1} << bytes) - 1;
  return starts;
}

// 1 when the byte before `at` (a multiple of 64) is whitespace as ClassifyBlock64 has it, or `at`
// is the text's start.
std::uint64_t SpaceBefore(const char* text, std::size_t at) {
  return at == 0 ? 1 : ClassifyBlock64(text + at - 64).space >> 63;
}

// The word starts of text[begin, end).
std::uint64_t CountWordStarts(const char* text, std::size_t begin, std::size_t end) {
  std::uint64_t words = 0;
  std::uint64_t space_before = SpaceBefore(text, begin);
  for (std::size_t at = begin; at < end; at += 64) {
    const std::uint64_t space = ClassifyBlock64(text + at).space;
    words += static_cast<std::uint64_t>(std::popcount(WordStartsOf(space, space_before, end - at)));
    space_before = space >> 63;
  }
  return words;
}

// The records that begin in a piece of a text, but for the record at the text's start.
struct PieceRecords {
  std::size_t first = SIZE_MAX;
  std::size_t last = SIZE_MAX;
  std::size_t too_long = SIZE_MAX;  // as RecordScan's, counted between starts in the piece
};

// Calls `take(start)` for the start of each record that begins in text[begin, end) (`begin` a
// multiple of 64), after `words` word starts, but for the record at the text's start.
template <typename Take>
void ForEachRecordStart(const char* text, std::size_t begin, std::size_t end, std::uint64_t words,
                        Take take) {
  std::uint64_t space_before = SpaceBefore(text, begin);
  for (std::size_t at = begin; at < end; at += 64) {
    const std::uint64_t space = ClassifyBlock64(text + at).space;
    const std::uint64_t starts = WordStartsOf(space, space_before, end - at);
    space_before = space >> 63;
    const auto count = static_cast<std::uint64_t>(std::popcount(starts));
    if ((words % 6) + count >= 6 || words % 6 == 0) {
      // A record begins in this block.
      for (std::uint64_t bits = starts, n = words; bits != 0; bits &= bits - 1, ++n) {
        // The first record begins at the text's first byte, whatever space comes before its
        // first word: a cut there would leave a part of only that space, and the record, with
        // the first line, to a part that is not the text's first.
        if (n % 6 != 0 || n == 0) continue;
        take(at + static_cast<std::size_t>(std::countr_zero(bits)));
      }
    }
    words += count;
  }
}

// The records of text[begin, end), after `words` word starts.
PieceRecords RecordsOfPiece(const char* text, std::size_t begin, std::size_t end,
                            std::uint64_t words, std::size_t most) {
  PieceRecords piece;
  ForEachRecordStart(text, begin, end, words, [&](std::size_t start) {
    if (piece.last != SIZE_MAX && start - piece.last > most && piece.too_long == SIZE_MAX) {
      piece.too_long = piece.last;
    }
    if (piece.first == SIZE_MAX) piece.first = start;
    piece.last = start;
  });
  return piece;
}

}  // namespace

RecordScan ScanRecords(const char* text, std::size_t size, std::size_t middle, std::size_t most) {
  RecordScan scan;
  scan.after = size;
  bool after_found = false;
  ForEachRecordStart(text, 0, size, 0, [&](std::size_t start) {
    if (start - scan.last > most && scan.too_long == SIZE_MAX) scan.too_long = scan.last;
    scan.last = start;
    if (start <= middle) {
      scan.before = start;
    } else if (!after_found) {
      scan.after = start;
      after_found = true;
    }
  });
  return scan;
}

RecordScan ScanLines(const char* text, std::size_t size, std::size_t middle, std::size_t most) {
  RecordScan scan;
  scan.after = size;
  LineWalker lines(std::string_view(text, size));
  for (std::string_view line; lines.Next(line);) {
    const std::size_t start = lines.at();
    if (start >= size) break;
    if (start - scan.last > most && scan.too_long == SIZE_MAX) scan.too_long = scan.last;
    scan.last = start;
    if (start <= middle) {
      scan.before = start;
    } else if (scan.after == size) {
      scan.after = start;
    }
  }
  return scan;
}

RecordScan ScanRecordsOnThreads(const char* text, std::size_t size, std::size_t most, int threads) {
  constexpr std::size_t kPiece = limits::kScanPiece;
  static_assert(kPiece % 64 == 0);
  if (threads < 2 || size < 2 * kPiece) return ScanRecords(text, size, 0, most);
  // The words of each piece, counted apart; then each piece's records, from the words before it.
  const std::size_t pieces = (size + kPiece - 1) / kPiece;
  std::vector<std::uint64_t> words(pieces + 1, 0);
  std::vector<PieceRecords> records(pieces);
  const auto end_of = [&](std::size_t k) { return std::min(size, (k + 1) * kPiece); };
#pragma omp parallel num_threads(threads)
  {
#pragma omp for schedule(static)
    for (std::size_t k = 0; k < pieces; ++k) {
      words[k + 1] = CountWordStarts(text, k * kPiece, end_of(k));
    }
#pragma omp single
    for (std::size_t k = 0; k < pieces; ++k) words[k + 1] += words[k];
#pragma omp for schedule(static)
    for (std::size_t k = 0; k < pieces; ++k) {
      records[k] = RecordsOfPiece(text, k * kPiece, end_of(k), words[k], most);
    }
  }
  RecordScan scan;
  scan.after = size;
  for (const PieceRecords& piece : records) {
    if (piece.first == SIZE_MAX) continue;
    if (scan.too_long == SIZE_MAX && piece.first - scan.last > most) scan.too_long = scan.last;
    if (scan.too_long == SIZE_MAX) scan.too_long = piece.too_long;
    if (scan.after == size) scan.after = piece.first;
    scan.last = piece.last;
  }
  return scan;
}

std::uint64_t LineEndsOnThreads(std::string_view text, char next, int threads) {
  constexpr std::size_t kPiece = limits::kScanPiece;
  if (threads < 2 || text.size() < 2 * kPiece) return LineEnds(text, next);
  const std::size_t pieces = (text.size() + kPiece - 1) / kPiece;
  std::uint64_t feeds = 0;
  std::uint64_t returns = 0;
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : feeds, returns)
  for (std::size_t k = 0; k < pieces; ++k) {
    const std::size_t begin = k * kPiece;
    const std::size_t bytes = std::min(kPiece, text.size() - begin);
    feeds += CountByte(text.data() + begin, bytes, '\n');
    returns += CountByte(text.data() + begin, bytes, '\r');
  }
  // Carriage returns are rare: where there are any, the lines are counted as on one thread.
  return returns == 0 ? feeds : LineEnds(text, next);
}

std::size_t LastRecordStart(const char* text, std::size_t size) {
  return ScanRecords(text, size).last;
}

std::uint64_t LineEnds(std::string_view text, char next) {
  std::uint64_t lines = CountByte(text.data(), text.size(), '\n');
  if (CountByte(text.data(), text.size(), '\r') == 0) return lines;
  // Carriage returns alone end lines too.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char following = i + 1 < text.size() ? text[i + 1] : next;
    lines += text[i] == '\r' && following != '\n';
  }
  return lines;
}

ChunkedInput::ChunkedInput() = default;

ChunkedInput::~ChunkedInput() {
  if (fd_ > STDERR_FILENO) ::close(fd_);
}

bool ChunkedInput::Open(const std::string& path, Error& error, bool by_lines) {
  name_ = path;
  by_lines_ = by_lines;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = AboveStandardStreams(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_ < 0) {
      error = Error::CannotOpen(path, errno);
      return false;
    }
  }
  if (::fstat(fd_, &before_) != 0) {
    error = Error::CannotRead(name_, errno);
    return false;
  }
  regular_ = S_ISREG(before_.st_mode);
  if (regular_) raw_expected_ = BytesLeft(fd_, before_);
  // The first bytes tell the compression: gzip is inflated, the others are refused.
  if (!raw_.Reserve(kRawRead)) {
    error = Error::OutOfMemory(name_);
    return false;
  }
  while (!raw_end_ && raw_end_at_ < 16) {
    if (!Refill(error)) return false;
  }
  const std::string_view first(raw_.data(), raw_end_at_);
  if (const char* tool = OtherCompression(first)) {
    error = Error::CompressedWith(name_, tool);
    return false;
  }
  if (IsGzip(first)) {
    inflater_ = std::make_unique<GzipStream>();
  } else {
    // Text is read straight into the chunks: only the bytes read ahead need keeping.
    raw_.Shrink(raw_end_at_);
  }
  return true;
}

bool ChunkedInput::Refill(Error& error) {
  if (raw_begin_ > 0) {
    std::memmove(raw_.data(), raw_.data() + raw_begin_, raw_end_at_ - raw_begin_);
    raw_end_at_ -= raw_begin_;
    raw_begin_ = 0;
  }
  std::size_t got = 0;
  if (!ReadRaw(raw_.data() + raw_end_at_, raw_.capacity() - raw_end_at_, got, error)) return false;
  raw_end_at_ += got;
  return true;
}

bool ChunkedInput::ReadRaw(char* to, std::size_t room, std::size_t& got, Error& error) {
  got = 0;
  if (raw_end_ || room == 0) return true;
  if (regular_ && read_threads_ > 1 && room >= 2 * limits::kChunkReadPiece) {
    // A chunk of a regular file is read in pieces at once, as a file read whole is.
    const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
    int failure = offset < 0 ? errno : 0;
    if (failure == 0) {
      failure = ReadAtOnThreads(fd_, static_cast<std::uint64_t>(offset), to, room,
                                limits::kChunkReadPiece, read_threads_, got);
    }
    if (failure == 0 && ::lseek(fd_, offset + static_cast<off_t>(got), SEEK_SET) < 0) {
      failure = errno;
    }
    if (failure != 0) {
      got = 0;
      error = Error::CannotRead(name_, failure);
      return false;
    }
    if (got == 0) raw_end_ = true;
    raw_read_ += got;
    return true;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, to, std::min(room, limits::kMaxRead));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Error::CannotRead(name_, errno);
      return false;
    }
    if (n == 0) raw_end_ = true;
    got = static_cast<std::size_t>(n);
    raw_read_ += got;
    return true;
  }
}

bool ChunkedInput::Inflate(char* to, std::size_t room, std::size_t& got, Error& error) {
  got = 0;
  while (got == 0 && !text_end_) {
    if (raw_begin_ == raw_end_at_ && !raw_end_) {
      if (!Refill(error)) return false;
      continue;
    }
    std::string_view in(raw_.data() + raw_begin_, raw_end_at_ - raw_begin_);
    const GzipStream::Result result = inflater_->Inflate(in, raw_end_, to, room, got);
    raw_begin_ = raw_end_at_ - in.size();
    switch (result) {
      case GzipStream::Result::kText:
        break;
      case GzipStream::Result::kEnd:
        text_end_ = true;
        break;
      case GzipStream::Result::kFailed:
        error = {ErrorKind::kInput, name_, 0, inflater_->problem()};
        return false;
      case GzipStream::Result::kOutOfMemory:
        error = Error::OutOfMemory(name_);
        return false;
    }
  }
  return true;
}

bool ChunkedInput::ReadText(char* to, std::size_t room, std::size_t& got, Error& error) {
  got = 0;
  if (inflater_) return Inflate(to, room, got, error);
  // The bytes read ahead to tell the compression come first.
  if (raw_begin_ < raw_end_at_) {
    got = std::min(room, raw_end_at_ - raw_begin_);
    std::memcpy(to, raw_.data() + raw_begin_, got);
    raw_begin_ += got;
    return true;
  }
  if (!ReadRaw(to, room, got, error)) return false;
  if (got == 0) text_end_ = true;
  return true;
}

bool ChunkedInput::MakeRoom(std::size_t bytes) {
  if (pending_.capacity() >= bytes) return true;
  if (spare_.capacity() >= bytes) {
    // The text left over moves to the room of a chunk given back, whose pages are in use.
    if (pending_size_ > 0) std::memcpy(spare_.data(), pending_.data(), pending_size_);
    pending_ = std::move(spare_);
    return true;
  }
  // Room too small to be of use is let go before more is asked for.
  spare_.Release();
  return pending_.Reserve(bytes);
}

bool ChunkedInput::RecordTooLong(std::size_t start, Error& error) const {
  const std::string_view before(pending_.data(), start);
  error = {ErrorKind::kInput, name_, lines_ + LineEnds(before, pending_.data()[start]) + 1,
           std::string(kRecordTooLong)};
  return false;
}

bool ChunkedInput::Next(std::size_t bytes, std::size_t most_record, Chunk& chunk, Error& error) {
  constexpr std::size_t kPadding = InputText::kPadding;
  std::size_t wanted = std::max(bytes, std::size_t{1});
  for (;;) {
    if (!MakeRoom(wanted + kPadding)) {
      error = Error::OutOfMemory(name_);
      return false;
    }
    while (!text_end_ && pending_size_ < wanted) {
      std::size_t got = 0;
      if (!ReadText(pending_.data() + pending_size_, wanted - pending_size_, got, error)) {
        return false;
      }
      pending_size_ += got;
    }
    if (pending_size_ == 0) return false;
    // The padding's first bytes, for the scan of the last 64-byte block.
    std::memset(pending_.data() + pending_size_, '\n', kPadding);
    const RecordScan scan = by_lines_ ? ScanLines(pending_.data(), pending_size_, 0, most_record)
                                      : ScanRecordsOnThreads(pending_.data(), pending_size_,
                                                             most_record, read_threads_);
    // The last record is whole only at the end of the text; before it, one record that fills all
    // that was read is read on, up to one byte more than a record may hold.
    std::size_t too_long = scan.too_long;
    if (too_long == SIZE_MAX && pending_size_ - scan.last > most_record &&
        (text_end_ || scan.last == 0)) {
      too_long = scan.last;
    }
    // The records before a record too long are given out first, so that a fault in one of them
    // is told first, as in a file read whole.
    if (too_long == 0) return RecordTooLong(0, error);
    std::size_t cut = text_end_ ? pending_size_ : scan.last;
    if (too_long != SIZE_MAX) cut = too_long;
    if (cut == 0) {
      wanted = std::min(2 * std::max(wanted, pending_size_), most_record + 1);
      continue;
    }
    const std::string_view text(pending_.data(), cut);
    const std::size_t left = pending_size_ - cut;
    const char next = left > 0 ? pending_.data()[cut] : '\0';
    chunk.offset = given_;
    chunk.lines = lines_;
    lines_ += LineEndsOnThreads(text, next, read_threads_);
    if (crc_threads_ > 0) crc_ = CombineCrc32(crc_, ParallelCrc32(text, crc_threads_), cut);
    given_ += cut;
    if (!GiveOut(cut, chunk)) {
      error = Error::OutOfMemory(name_);
      return false;
    }
    return true;
  }
}

bool ChunkedInput::GiveOut(std::size_t cut, Chunk& chunk) {
  constexpr std::size_t kPadding = InputText::kPadding;
  const std::size_t left = pending_size_ - cut;
  // The smaller side is copied to a block of its own, so that the two together take at most half
  // as much again as the text read.
  PageBlock copy;
  if (!copy.Reserve((left <= cut ? left : cut) + kPadding)) return false;
  if (left <= cut) {
    if (left > 0) std::memcpy(copy.data(), pending_.data() + cut, left);
    chunk.text = InputText::Adopt(std::move(pending_), cut);
    pending_ = std::move(copy);
  } else {
    std::memcpy(copy.data(), pending_.data(), cut);
    std::memmove(pending_.data(), pending_.data() + cut, left);
    // While the chunk is worked on, the rest holds only its own room.
    pending_.Shrink(left + kPadding);
    chunk.text = InputText::Adopt(std::move(copy), cut);
  }
  pending_size_ = left;
  return true;
}

bool ChunkedInput::SkipRest(Error& error) {
  pending_size_ = 0;
  if (pending_.capacity() < kRawRead && !pending_.Reserve(kRawRead)) {
    error = Error::OutOfMemory(name_);
    return false;
  }
  while (!text_end_) {
    std::size_t got = 0;
    if (!ReadText(pending_.data(), pending_.capacity(), got, error)) return false;
  }
  return true;
}

void ChunkedInput::GiveBack(InputText text) {
  PageBlock block = std::move(text).TakeBlock();
  if (block.capacity() > spare_.capacity()) spare_ = std::move(block);
}

bool ChunkedInput::Finish(Error& error) {
  if (!regular_) return true;
  struct stat after {};
  if (::fstat(fd_, &after) != 0) {
    error = Error::CannotRead(name_, errno);
    return false;
  }
  if (!ReadUnchanged(before_, after, raw_read_, raw_expected_)) {
    error = Error::ChangedWhileRead(name_);
    return false;
  }
  return true;
}

}  // namespace hitsweep
