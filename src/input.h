// Input: a whole file read into private memory, decompressed when it is gzip.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "memory.h"

namespace hitsweep {

// The largest input text: hits record where their record lies in 40 bits.
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{1} << 40;

// The bytes of one input, owned in one block of private memory. The block always holds kPadding
// readable bytes past the text, starting with a line feed and then a letter, so that scanners can
// run over words and over whitespace without testing the bound at every byte, and read whole
// words at a time.
class InputText {
 public:
  static constexpr std::size_t kPadding = 64;

  // A copy of `bytes`; for tests and tools. Returns an empty text if memory runs out.
  static InputText Copy(std::string_view bytes);

  const char* begin() const { return block_.data() != nullptr ? block_.data() : kEmpty; }
  const char* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {begin(), size_}; }

 private:
  friend class InputLoader;
  alignas(64) static constexpr char kEmpty[kPadding] = "\nx";
  PageBlock block_;
  std::size_t size_ = 0;
};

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
bool LoadFile(const char* path, InputText& text, Error& error);

// LoadFile for a file that is already open on `fd` (left open), named `name` in messages.
// `after_read`, when given, runs between the reading and the check of a regular file: tests use
// it to change the file at that moment.
bool LoadOpenFile(int fd, const std::string& name, InputText& text, Error& error,
                  void (*after_read)(void*) = nullptr, void* context = nullptr);

}  // namespace hitsweep
