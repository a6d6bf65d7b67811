// Compares the two gzip decompressors Debian offers on one file, both decompressing the whole file
// in memory (every member), as hitsweep does: gunzip_speed FILE.gz
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/memory.h"
#include "input/gzip.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// zlib's streaming inflate, member after member, into one growing buffer.
std::size_t InflateAll(const std::vector<char>& in, std::vector<char>& out) {
  z_stream stream{};
  // The window size 15 is zlib's largest, 32 KiB; adding 16 makes inflate expect a gzip header and
  // trailer instead of zlib's own.
  inflateInit2(&stream, 15 + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  std::size_t size = 0;
  for (;;) {
    // `size` counts the bytes produced so far. The output pointer is taken anew on each pass
    // because a resize may move the buffer.
    if (size == out.size()) out.resize(out.size() * 2);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + size);
    stream.avail_out = static_cast<uInt>(out.size() - size);
    const int status = inflate(&stream, Z_NO_FLUSH);
    size = out.size() - stream.avail_out;
    if (status == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      // Input left after a member's end means another member follows. The reset keeps `next_in`
      // and `avail_in`, so inflation goes on at that member's header, and its output is appended
      // at `size`.
      inflateReset(&stream);
    } else if (status != Z_OK) {
      std::fprintf(stderr, "zlib: error %d\n", status);
      break;
    }
  }
  inflateEnd(&stream);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: gunzip_speed FILE.gz\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  // Read before any clock starts, so neither time includes the disk. The extra parentheses keep
  // this from being parsed as a function declaration.
  const std::vector<char> in((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    hitsweep::PageBlock text;
    std::size_t size = 0;
    hitsweep::Error problem;
    hitsweep::GunzipAll({in.data(), in.size()}, text, 64, std::size_t{1} << 40, size, problem, 1);
    const double deflate_seconds = Seconds(start);
    start = std::chrono::steady_clock::now();
    // Allocated inside zlib's timing, as is any later doubling: 10 MB of input starts with 40 MB
    // of room and grows to 80 MB if the text needs more.
    std::vector<char> out(in.size() * 4);
    const std::size_t zlib_size = InflateAll(in, out);
    const double zlib_seconds = Seconds(start);
    std::printf("libdeflate %.3f s, zlib %.3f s (%zu and %zu bytes)\n", deflate_seconds,
                zlib_seconds, size, zlib_size);
  }
  return 0;
}
