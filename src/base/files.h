// Files the run opens: never on the descriptor of a standard stream, and a regular input file
// checked for changes while it was read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hitsweep {

// `fd` itself when it is above the standard streams' descriptors (or negative); else a duplicate
// above them, `fd` being closed. A run started with standard output closed gets descriptor 1 for
// the first file it opens: left there, the report would be written into that file. Returns -1,
// with errno set, when no descriptor is left.
int AboveStandardStreams(int fd);

// The bytes of the regular file open on `fd`, whose state is `state`, from where the descriptor
// stands to the end: standard input may have been read in part already
// (`{ read -r header; hitsweep - 10; } < hits.txt`).
std::uint64_t BytesLeft(int fd, const struct stat& state);

// True when a regular file whose state was `before` and is `after` was read whole (`read` of the
// `expected` bytes BytesLeft gave) and kept its size and modification time. A file of size 0 may
// still have text (as files of /proc do).
bool ReadUnchanged(const struct stat& before, const struct stat& after, std::uint64_t read,
                   std::uint64_t expected);

// Reads `bytes` bytes of the regular file open on `fd`, from `offset` on, to `to`, in pieces of
// `piece` bytes read at once by `threads` threads; sets `got` to the bytes read in a row from the
// start (short of `bytes` where the file ends sooner, or was cut meanwhile). Returns 0, or the
// errno of the first piece whose read failed. Leaves the descriptor's offset as it was.
int ReadAtOnThreads(int fd, std::uint64_t offset, char* to, std::size_t bytes, std::size_t piece,
                    int threads, std::size_t& got);

}  // namespace hitsweep
