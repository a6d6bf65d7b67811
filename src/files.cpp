/*
 * Duplicates a low descriptor upwards, then closes it.
 */
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hitsweep {

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close may overwrite errno from a failed fcntl.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

}  // namespace hitsweep
