#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace hitsweep {

namespace {

constexpr std::size_t kPadding = 2;
// read(2) moves at most about 2 GiB at a time on Linux; stay well below.
constexpr std::size_t kMaxRead = std::size_t{1} << 30;
constexpr std::size_t kFirstStreamBlock = std::size_t{1} << 20;

std::string Reason(int error_number) { return std::strerror(error_number); }

}  // namespace

// Grows one malloc'd block; realloc moves large blocks by remapping pages, not by copying.
class InputLoader {
 public:
  bool Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(block_, capacity + kPadding);
    if (grown == nullptr) return false;
    block_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Reads until the end of the file. Returns 0, or the errno of the failure.
  int ReadAll(int fd) {
    for (;;) {
      if (size_ == capacity_ && !Reserve(capacity_ < kFirstStreamBlock ? kFirstStreamBlock
                                                                        : capacity_ * 2)) {
        return ENOMEM;
      }
      std::size_t room = capacity_ - size_;
      if (room > kMaxRead) room = kMaxRead;
      const ssize_t got = ::read(fd, block_ + size_, room);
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
    if (!bytes.empty()) std::memcpy(block_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }

  // Hands the block to `text`, with the two guard bytes after the end.
  bool Finish(InputText& text) {
    if (block_ == nullptr && !Reserve(1)) return false;
    block_[size_] = '\n';
    block_[size_ + 1] = 'x';
    text.data_.reset(block_);
    text.size_ = size_;
    block_ = nullptr;
    return true;
  }

  ~InputLoader() { std::free(block_); }

 private:
  char* block_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

InputText InputText::Copy(std::string_view bytes) {
  InputLoader loader;
  InputText text;
  if (!loader.Append(bytes) || !loader.Finish(text)) throw std::bad_alloc();
  return text;
}

bool LoadFile(const char* path, InputText& text, std::string& error) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "hitsweep: cannot open '" + std::string(path) + "': " + Reason(errno);
    return false;
  }
  InputLoader loader;
  int failure = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    failure = errno;
  } else if (S_ISREG(info.st_mode) && info.st_size > 0) {
    // One extra byte so that a file read to its known size needs no second block to see its end.
    if (!loader.Reserve(static_cast<std::size_t>(info.st_size) + 1)) failure = ENOMEM;
  }
  if (failure == 0) failure = loader.ReadAll(fd);
  ::close(fd);
  if (failure != 0) {
    error = "hitsweep: cannot read '" + std::string(path) + "': " + Reason(failure);
    return false;
  }
  if (!loader.Finish(text)) {
    error = "hitsweep: cannot read '" + std::string(path) + "': " + Reason(ENOMEM);
    return false;
  }
  return true;
}

}  // namespace hitsweep
