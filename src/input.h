// Loading a whole input file into memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "memory.h"

namespace hitsweep {

// The bytes of one input, owned in one block. The block always holds kPadding readable bytes
// past the text, starting with a line feed and then a letter, so that scanners can run over words
// and over whitespace without testing the bound at every byte, and read whole words at a time.
class InputText {
 public:
  static constexpr std::size_t kPadding = 64;

  InputText() = default;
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

// Reads the file at `path` to its end: regular files in a few large reads into a block sized
// from the file, pipes, FIFOs and character devices in growing reads. A file that starts with the
// gzip magic number is decompressed, every member of it (bgzip files included); its text is what
// the caller gets. Returns false with a complete message in `error` ("hitsweep: cannot open 'PATH':
// REASON", "hitsweep: cannot read 'PATH': REASON", or "hitsweep: PATH: " and what is wrong with
// its compressed data) when the file cannot be opened, read or decompressed; a directory cannot be
// read. The file is closed before it returns.
bool LoadFile(const char* path, InputText& text, std::string& error);

}  // namespace hitsweep
