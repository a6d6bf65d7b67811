// The benchmark helpers' way of reading a file: the whole of it into one anonymous mapping asked
// to be backed by huge pages, with large read() calls, as hitsweep reads its input. Any failure
// ends the program with a message and status 2.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Prints "TOOL: WHAT: the error of the last call" and ends the program with status 2.
[[noreturn]] inline void Fail(const char* tool, const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", tool, what, std::strerror(errno));
  std::exit(2);
}

// `bytes` of fresh memory, as hitsweep takes it.
inline char* Block(const char* tool, std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) Fail(tool, "mmap");
  (void)::madvise(block, bytes, MADV_HUGEPAGE);
  return static_cast<char*>(block);
}

// The whole of the file at `path`, followed by `padding` bytes of room; `size` is set to the
// file's size.
inline char* ReadWholeFile(const char* tool, const char* path, std::size_t padding,
                           std::size_t& size) {
  constexpr std::size_t kReadSize = std::size_t{1} << 30;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) Fail(tool, path);
  struct stat st;
  if (fstat(fd, &st) != 0) Fail(tool, "fstat");
  size = static_cast<std::size_t>(st.st_size);
  char* const text = Block(tool, size + padding);
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = read(fd, text + done, std::min(size - done, kReadSize));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail(tool, "read");
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return text;
}

}  // namespace bench
