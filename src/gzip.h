// Decompressing gzip input: one member or many (bgzip, or gzip files joined with cat).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "memory.h"

namespace hitsweep {

// True when `bytes` start with the gzip magic number.
bool IsGzip(std::string_view bytes);

// The tool that decompresses `bytes` ("xz", "zstd" or "bzip2") when they start with the whole
// magic number of a format that is not read, null otherwise. For bzip2 the magic runs on to the
// first block's (or the empty stream's end) marker, so that text starting "BZh9" is text.
const char* OtherCompression(std::string_view bytes);

// Decompresses every member of `compressed`, in order, into `out` from its start, growing it
// as needed and leaving `room_after` bytes of room after the text, which may be at most
// `max_size` bytes long. Returns the size of the text on success. On failure returns false with
// `problem` set to what is wrong and where ("corrupt or truncated gzip member at byte N", "data
// after the last gzip member at byte N", "out of memory", "larger than 1 TiB, more than can be
// read"); `out` then holds nothing of use. The CRC and the length of every member are checked.
// On several `threads`, a file of BGZF members (bgzip's: each says how long it is) has its members
// decompressed at once; the text and the problems are the same for every number of threads.
bool GunzipAll(std::string_view compressed, PageBlock& out, std::size_t room_after,
               std::size_t max_size, std::size_t& size, std::string& problem, int threads = 1);

}  // namespace hitsweep
