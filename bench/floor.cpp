// The floor of a single-threaded filter: reads the whole of FILE into memory with large read()
// calls, as hitsweep reads its input, then writes BYTES bytes (as many as hitsweep's output) to
// standard output in 1 MiB write() calls. Nothing is parsed, so no filter that parses can beat it.
//
//   floor FILE BYTES
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "whole_file.h"

namespace {

constexpr const char* kTool = "floor";
constexpr std::size_t kWriteSize = std::size_t{1} << 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: floor FILE BYTES\n", stderr);
    return 2;
  }
  std::size_t size = 0;
  const char* const text = bench::ReadWholeFile(kTool, argv[1], 64, size);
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
      if (w < 0) bench::Fail(kTool, "write");
      put += static_cast<std::size_t>(w);
    }
    written += n;
  }
  return 0;
}
