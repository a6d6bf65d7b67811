// The floor of a single-threaded filter: reads the whole of FILE into memory with large read()
// calls, as hitsweep reads its input, then writes BYTES bytes (as many as hitsweep's output) to
// standard output in 1 MiB write() calls. Nothing is parsed, so no filter that parses can beat it.
//
//   floor FILE BYTES
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 30;
constexpr std::size_t kWriteSize = std::size_t{1} << 20;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

// Memory as hitsweep takes it: an anonymous mapping, asked to be backed by huge pages.
char* Block(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) Fail("mmap");
  (void)::madvise(block, bytes, MADV_HUGEPAGE);
  return static_cast<char*>(block);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: floor FILE BYTES\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) Fail(argv[1]);
  struct stat st;
  if (fstat(fd, &st) != 0) Fail("fstat");
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  char* const text = Block(size + 64);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t want = size - done < kReadSize ? size - done : kReadSize;
    const ssize_t got = read(fd, text + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail("read");
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  /* The output is the input's bytes again, in 1 MiB slices, as often as it takes. */
  const std::size_t out_bytes = std::strtoull(argv[2], nullptr, 10);
  char zero[1] = {0};
  std::size_t at = 0;
  for (std::size_t written = 0; written < out_bytes;) {
    std::size_t n = out_bytes - written < kWriteSize ? out_bytes - written : kWriteSize;
    const char* from = zero;
    if (size > 0) {
      if (n > size - at) n = size - at;
      from = text + at;
      at = at + n == size ? 0 : at + n;
    } else {
      n = 1;
    }
    for (std::size_t put = 0; put < n;) {
      const ssize_t w = write(STDOUT_FILENO, from + put, n - put);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) Fail("write");
      put += static_cast<std::size_t>(w);
    }
    written += n;
  }
  return 0;
}
