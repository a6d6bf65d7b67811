/*
 * Moves descriptors clear of the standard streams, works out what is left of an open file, reads
 * it in parallel and checks that it stayed the same. The parallel read uses pread, which takes its
 * own offset, so threads share one descriptor without disturbing its position. Each piece keeps
 * its count and error in its own slot, and a serial pass then joins them.
 */
#include "base/files.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/thresholds.h"

namespace hitsweep {

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close may overwrite errno, which must still tell why fcntl failed.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

std::uint64_t BytesLeft(int fd, const struct stat& state) {
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  const off_t size = state.st_size;
  // A failed lseek gives -1 and counts like offset 0: the whole size is left.
  if (offset <= 0) return static_cast<std::uint64_t>(size);
  return offset >= size ? 0 : static_cast<std::uint64_t>(size - offset);
}

bool ReadUnchanged(const struct stat& before, const struct stat& after, std::uint64_t read,
                   std::uint64_t expected) {
  const bool whole = before.st_size == 0 || read == expected;
  return whole && before.st_size == after.st_size &&
         before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

int ReadAtOnThreads(int fd, std::uint64_t offset, char* to, std::size_t bytes, std::size_t piece,
                    int threads, std::size_t& got) {
  got = 0;
  piece = std::max<std::size_t>(piece, 1);
  // Rounds up: 10 bytes in pieces of 4 make 3 pieces, the last wanting 2.
  const std::size_t pieces = (bytes + piece - 1) / piece;
  std::vector<std::size_t> read(pieces, 0);
  std::vector<int> errors(pieces, 0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t k = 0; k < pieces; ++k) {
    const std::size_t first = k * piece;
    const std::size_t want = std::min(piece, bytes - first);
    while (read[k] < want) {
      const ssize_t n =
          ::pread(fd, to + first + read[k], std::min(want - read[k], limits::kMaxRead),
                  static_cast<off_t>(offset + first + read[k]));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) errors[k] = errno;
      if (n <= 0) break;
      read[k] += static_cast<std::size_t>(n);
    }
  }
  // The bytes read in a row from the start; past a short piece the file was cut meanwhile.
  for (std::size_t k = 0; k < pieces; ++k) {
    if (errors[k] != 0) return errors[k];
    got += read[k];
    // Pieces of 4, 4 and 2 bytes that read 4, 1 and 2 leave got at 5.
    if (read[k] < std::min(piece, bytes - k * piece)) break;
  }
  return 0;
}

}  // namespace hitsweep
