#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gzip.h"

namespace hitsweep {

namespace {

// read(2) moves at most about 2 GiB at a time on Linux; stay well below.
constexpr std::size_t kMaxRead = std::size_t{1} << 30;
constexpr std::size_t kFirstStreamBlock = std::size_t{4} << 20;

std::string Failure(const char* what, const char* path, int error_number) {
  std::string message = "hitsweep: cannot ";
  message.append(what).append(" '").append(path).append("': ").append(std::strerror(error_number));
  return message;
}

}  // namespace

// Fills one block from a file descriptor or from memory, then hands it to an InputText.
class InputLoader {
 public:
  // Room for `bytes` of text and the padding. Returns false when memory runs out.
  bool Reserve(std::size_t bytes) { return block_.Reserve(bytes + InputText::kPadding); }

  // Reads until the end of the file. Returns 0, or the errno of the failure.
  int ReadAll(int fd) {
    for (;;) {
      std::size_t room = Room();
      if (room == 0) {
        const std::size_t capacity = block_.capacity();
        if (!Reserve(capacity < kFirstStreamBlock ? kFirstStreamBlock : capacity * 2)) {
          return ENOMEM;
        }
        room = Room();
      }
      if (room > kMaxRead) room = kMaxRead;
      const ssize_t got = ::read(fd, block_.data() + size_, room);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (got == 0) return 0;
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
  // `problem` set when it cannot be decompressed.
  bool Gunzip(std::string& problem) {
    if (!IsGzip(view())) return true;
    PageBlock text;
    std::size_t size = 0;
    if (!GunzipAll(view(), text, InputText::kPadding, size, problem)) return false;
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
    text.block_ = std::move(block_);
    text.size_ = size_;
    return true;
  }

 private:
  std::size_t Room() const {
    const std::size_t usable = block_.capacity() > InputText::kPadding
                                   ? block_.capacity() - InputText::kPadding
                                   : 0;
    return usable - size_;
  }

  PageBlock block_;
  std::size_t size_ = 0;
};

InputText InputText::Copy(std::string_view bytes) {
  InputLoader loader;
  InputText text;
  if (!loader.Append(bytes) || !loader.Finish(text)) return InputText{};
  return text;
}

bool LoadFile(const char* path, InputText& text, std::string& error) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = Failure("open", path, errno);
    return false;
  }
  InputLoader loader;
  int failure = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    failure = errno;
  } else if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // One byte more than the file, so that reading it to its size needs no second block to see
    // the end.
    if (!loader.Reserve(static_cast<std::size_t>(info.st_size) + 1)) failure = ENOMEM;
  }
  if (failure == 0) failure = loader.ReadAll(fd);
  ::close(fd);
  if (failure != 0) {
    error = Failure("read", path, failure);
    return false;
  }
  std::string problem;
  if (!loader.Gunzip(problem)) {
    error = "hitsweep: ";
    error.append(path).append(": ").append(problem);
    return false;
  }
  if (!loader.Finish(text)) {
    error = Failure("read", path, ENOMEM);
    return false;
  }
  return true;
}

}  // namespace hitsweep
