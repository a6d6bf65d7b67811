#include "input/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/thresholds.h"
#include "input/gzip.h"

namespace hitsweep {

namespace {

// read(2) moves at most about 2 GiB at a time on Linux; kMaxRead stays well below.
using limits::kFirstStreamBlock;
using limits::kMaxRead;
// The bytes of a regular file that one thread reads at a time.
using limits::kReadPiece;
// The least a stream's block grows by when the memory budget is close.
constexpr std::size_t kLeastGrowth = std::size_t{64} << 10;

enum class ReadResult { kDone, kFailed, kOutOfMemory, kTooLarge };

}  // namespace

// Fills one block from a file descriptor or from memory, then hands it to an InputText.
class InputLoader {
 public:
  // Room for `bytes` of text and the padding. Returns false when memory runs out.
  bool Reserve(std::size_t bytes) { return block_.Reserve(bytes + InputText::kPadding); }

  // Reads the `bytes` bytes of the regular file open on `fd` from `offset` on, in pieces read at
  // once by `threads` threads (the room must be reserved), and moves the descriptor past them.
  // Stops early, short of `bytes`, where the file ends sooner. On kFailed, `failure` is the errno.
  ReadResult ReadAt(int fd, std::uint64_t offset, std::size_t bytes, int threads, int& failure) {
    std::size_t got = 0;
    failure = ReadAtOnThreads(fd, offset, block_.data() + size_, bytes, kReadPiece, threads, got);
    if (failure != 0) return ReadResult::kFailed;
    size_ += got;
    if (::lseek(fd, static_cast<off_t>(offset + size_), SEEK_SET) < 0) {
      failure = errno;
      return ReadResult::kFailed;
    }
    return ReadResult::kDone;
  }

  // Reads until the end of the file, growing the block when it fills. On kFailed, `failure` is
  // the errno.
  ReadResult ReadAll(int fd, int& failure) {
    for (;;) {
      std::size_t room = Room();
      if (room == 0) {
        const std::size_t capacity = block_.capacity();
        if (size_ >= kMaxInputBytes) return ReadResult::kTooLarge;
        // Twice the room, or what the budget leaves; a stream that outgrows even that is more
        // than the machine can hold.
        const std::size_t wanted = capacity < kFirstStreamBlock ? kFirstStreamBlock : capacity * 2;
        if (!block_.Grow(wanted + InputText::kPadding, capacity + kLeastGrowth)) {
          return ReadResult::kOutOfMemory;
        }
        room = Room();
      }
      if (room > kMaxRead) room = kMaxRead;
      const ssize_t got = ::read(fd, block_.data() + size_, room);
      if (got < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        return ReadResult::kFailed;
      }
      if (got == 0) return size_ >= kMaxInputBytes ? ReadResult::kTooLarge : ReadResult::kDone;
      size_ += static_cast<std::size_t>(got);
    }
  }

  bool Append(std::string_view bytes) {
    if (!Reserve(size_ + bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(block_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }

  std::string_view view() const { return {block_.data(), size_}; }

  // Replaces what was read by its decompressed text, when it is gzip. Returns false with
  // `error` set, without a file, when it cannot be decompressed.
  bool Gunzip(Error& error, int threads) {
    if (!IsGzip(view())) return true;
    PageBlock text;
    std::size_t size = 0;
    if (!GunzipAll(view(), text, InputText::kPadding, kMaxInputBytes - 1, size, error, threads)) {
      return false;
    }
    block_ = std::move(text);
    size_ = size;
    return true;
  }

  // Writes the padding and hands the block over.
  bool Finish(InputText& text) {
    if (!Reserve(size_)) return false;
    std::memset(block_.data() + size_, 0, InputText::kPadding);
    block_.data()[size_] = '\n';
    block_.data()[size_ + 1] = 'x';
    text = InputText{};
    text.block_ = std::move(block_);
    text.size_ = size_;
    return true;
  }

 private:
  std::size_t Room() const {
    const std::size_t usable =
        block_.capacity() > InputText::kPadding ? block_.capacity() - InputText::kPadding : 0;
    return usable - size_;
  }

  PageBlock block_;
  std::size_t size_ = 0;
};

InputText InputText::Adopt(PageBlock block, std::size_t size) {
  std::memset(block.data() + size, 0, kPadding);
  block.data()[size] = '\n';
  block.data()[size + 1] = 'x';
  InputText text;
  text.block_ = std::move(block);
  text.size_ = size;
  return text;
}

void InputText::Truncate(std::size_t size) {
  if (size >= size_) return;
  block_.Shrink(size + kPadding);
  *this = Adopt(std::move(block_), size);
}

InputText InputText::Copy(std::string_view bytes) {
  InputLoader loader;
  InputText text;
  if (!loader.Append(bytes) || !loader.Finish(text)) return InputText{};
  return text;
}

bool LoadOpenFile(int fd, const std::string& name, InputText& text, Error& error,
                  const LoadOptions& options) {
  InputLoader loader;
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    error = Error::CannotRead(name, errno);
    return false;
  }
  const bool regular = S_ISREG(before.st_mode);
  const std::uint64_t expected = regular ? BytesLeft(fd, before) : 0;
  if (expected >= kMaxInputBytes) {
    error = Error::TooLarge(name);
    return false;
  }
  // One byte more than what is left of the file, so that reading it to its size needs no second
  // block to see the end.
  if (expected > 0 && !loader.Reserve(static_cast<std::size_t>(expected) + 1)) {
    error = Error::OutOfMemory(name);
    return false;
  }
  int failure = 0;
  ReadResult result = ReadResult::kDone;
  if (expected > 0 && options.threads > 1) {
    result = loader.ReadAt(fd, static_cast<std::uint64_t>(before.st_size) - expected,
                           static_cast<std::size_t>(expected), options.threads, failure);
  }
  // To the end (what is left of the file when it was read on threads: nothing, unless it grew).
  if (result == ReadResult::kDone) result = loader.ReadAll(fd, failure);
  switch (result) {
    case ReadResult::kDone:
      break;
    case ReadResult::kFailed:
      error = Error::CannotRead(name, failure);
      return false;
    case ReadResult::kOutOfMemory:
      error = Error::OutOfMemory(name);
      return false;
    case ReadResult::kTooLarge:
      error = Error::TooLarge(name);
      return false;
  }
  if (regular) {
    if (options.after_read != nullptr) options.after_read(options.context);
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
      error = Error::CannotRead(name, errno);
      return false;
    }
    if (!ReadUnchanged(before, after, loader.view().size(), expected)) {
      error = Error::ChangedWhileRead(name);
      return false;
    }
  }
  if (const char* tool = OtherCompression(loader.view())) {
    error = Error::CompressedWith(name, tool);
    return false;
  }
  if (!loader.Gunzip(error, options.threads)) {
    error.file = name;
    return false;
  }
  if (!loader.Finish(text)) {
    error = Error::OutOfMemory(name);
    return false;
  }
  return true;
}

bool LoadFile(const char* path, InputText& text, Error& error, int threads) {
  const LoadOptions options{.threads = threads};
  if (std::strcmp(path, "-") == 0) return LoadOpenFile(STDIN_FILENO, "-", text, error, options);
  const int fd = AboveStandardStreams(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    error = Error::CannotOpen(path, errno);
    return false;
  }
  const bool loaded = LoadOpenFile(fd, path, text, error, options);
  ::close(fd);
  return loaded;
}

}  // namespace hitsweep
