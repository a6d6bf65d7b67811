// Input: a whole file read into private memory, decompressed when it is gzip.
#pragma once

#include <string>

#include "base/error.h"
#include "hits/text.h"

namespace hitsweep {

// Reads the file at `path` to its end into `text`; "-" is standard input (a file named "-" is
// "./-"). Regular files, pipes, FIFOs and character
// devices are read alike, in large read(2) calls into one block; nothing is mapped, so nothing
// done to the file afterwards can change the text. A regular file is checked again once it is
// read: if its size or its modification time changed meanwhile, the text is not used. A file that
// starts with the gzip magic number is decompressed, every member of it (bgzip files included);
// its text is what the caller gets. The file is closed before it returns. On failure returns
// false with `error` set: "cannot open 'PATH': REASON" or "cannot read 'PATH': REASON" (a
// directory cannot be read), or, for file PATH, "larger than 1 TiB, more than can be read"
// (checked before a byte is read when the size is known), "the file changed while it was read",
// "out of memory", what is wrong with its compressed data, or "xz-compressed input is not
// supported" (and the like, with `error.decompress_with` naming the tool).
// A regular file is read by `threads` threads at once, in large pieces; bgzip members are
// decompressed by as many. The text and the errors are the same for every number of threads.
bool LoadFile(const char* path, InputText& text, Error& error, int threads);

struct LoadOptions {
  int threads;
  // When given, runs between the reading and the check of a regular file: tests use it to change
  // the file at that moment.
  void (*after_read)(void*) = nullptr;
  void* context = nullptr;
};

// LoadFile for a file that is already open on `fd` (left open), named `name` in messages.
bool LoadOpenFile(int fd, const std::string& name, InputText& text, Error& error,
                  const LoadOptions& options);

}  // namespace hitsweep
