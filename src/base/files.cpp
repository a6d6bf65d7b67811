/*
 * Moves descriptors off the standard streams, and judges from a descriptor's offset and two stat
 * results whether a regular file was read whole and unchanged.
 */
#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hitsweep {

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close may overwrite errno, which the caller needs when fcntl returned -1; `fd` is closed in
  // that case too.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

std::uint64_t BytesLeft(int fd, const struct stat& state) {
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  const off_t size = state.st_size;
  // A failed lseek, -1, is taken as standing at the start of the file.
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

}  // namespace hitsweep
