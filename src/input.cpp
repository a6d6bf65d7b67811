#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "gzip.h"
#include "thresholds.h"

namespace hitsweep {

namespace {

// read(2) moves at most about 2 GiB at a time on Linux; kMaxRead stays well below.
using limits::kFirstStreamBlock;
using limits::kMaxRead;

std::string Failure(const char* what, const char* path, int error_number) {
  std::string message = "hitsweep: cannot ";
  message.append(what).append(" '").append(path).append("': ").append(std::strerror(error_number));
  return message;
}

// The watch over the one mapped input: the range of its text and the message to give when an
// access to it faults because the file was truncated. The handler reads only these.
std::atomic<std::uintptr_t> watched_begin{0};
std::atomic<std::uintptr_t> watched_end{0};
const std::string* watched_message = nullptr;
struct sigaction previous_bus_action {};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

extern "C" void OnBusError(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= watched_begin.load() && address < watched_end.load()) {
    (void)!::write(STDERR_FILENO, watched_message->data(), watched_message->size());
    ::_exit(kRunFailed);
  }
  // Not the input's fault: the access is retried under the action that was there before.
  ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

// Starts watching the text of `size` bytes at `begin`, mapped from `path`. Returns false when
// another text is watched or the handler cannot be installed.
bool Watch(const char* begin, std::size_t size, const char* path) {
  if (watched_end.load() != 0) return false;
  static std::string message;
  message = "hitsweep: cannot read '";
  message.append(path).append("': the file was cut short while in use\n");
  watched_message = &message;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &previous_bus_action) != 0) return false;
  watched_begin.store(reinterpret_cast<std::uintptr_t>(begin));
  watched_end.store(reinterpret_cast<std::uintptr_t>(begin) + size);
  return true;
}

// Ends the watch when it is over the text at `begin`.
void Unwatch(const char* begin) {
  if (begin == nullptr || watched_begin.load() != reinterpret_cast<std::uintptr_t>(begin)) return;
  watched_end.store(0);
  watched_begin.store(0);
  ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

}  // namespace

// Fills one block from a file descriptor or from memory, then hands it to an InputText.
class InputLoader {
 public:
  InputLoader() = default;
  InputLoader(const InputLoader&) = delete;
  InputLoader& operator=(const InputLoader&) = delete;
  ~InputLoader() { Unwatch(block_.data()); }

  // Maps the `bytes` of the regular file `path` open on `fd`. Returns false, with nothing
  // mapped, when it cannot be mapped or watched, or when it has grown past `bytes`.
  bool Map(int fd, std::size_t bytes, const char* path) {
    if (!block_.MapFile(fd, bytes, InputText::kPadding)) return false;
    char probe;
    if (!Watch(block_.data(), bytes, path) ||
        ::pread(fd, &probe, 1, static_cast<off_t>(bytes)) != 0) {
      Drop();
      return false;
    }
    size_ = bytes;
    mapped_ = true;
    return true;
  }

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
    Drop();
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
    text.mapped_ = mapped_;
    return true;
  }

 private:
  std::size_t Room() const {
    const std::size_t usable = block_.capacity() > InputText::kPadding
                                   ? block_.capacity() - InputText::kPadding
                                   : 0;
    return usable - size_;
  }

  void Drop() {
    Unwatch(block_.data());
    block_.Release();
    size_ = 0;
    mapped_ = false;
  }

  PageBlock block_;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

InputText& InputText::operator=(InputText&& other) noexcept {
  if (this != &other) {
    Unwatch(block_.data());
    block_ = std::move(other.block_);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

InputText::~InputText() { Unwatch(block_.data()); }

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
    const auto bytes = static_cast<std::size_t>(info.st_size);
    if (!loader.Map(fd, bytes, path)) {
      // One byte more than the file, so that reading it to its size needs no second block to
      // see the end.
      if (!loader.Reserve(bytes + 1)) failure = ENOMEM;
      if (failure == 0) failure = loader.ReadAll(fd);
    }
  } else {
    failure = loader.ReadAll(fd);
  }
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
