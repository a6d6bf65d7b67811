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
  friend class InputFile;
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

// A hit file read block by block, so that the input never has to be held whole: each block is
// the bytes the caller kept of the previous one followed by what was read since, with kPadding
// readable bytes after it as an InputText has. A file that starts with the gzip magic number is
// read and decompressed whole (the decompressor takes whole members); its text is handed out in
// blocks too, and the pages of text already passed are given back as it goes. Owns the
// descriptor and the blocks.
class InputFile {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{4} << 20;

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `path` for reading. `block_size` (at least 1) is what one read asks for; a block grows
  // when the kept bytes leave no room. Returns false with "hitsweep: cannot open 'PATH': REASON"
  // in `error`.
  bool Open(const char* path, std::string& error, std::size_t block_size = kBlockSize);

  // The size of a regular file, 0 when not known.
  std::size_t expected_size() const { return expected_size_; }

  // The next block. `keep_from` is null on the first call, and afterwards points into the
  // previous block at the first byte to carry over (its end when nothing is kept). `last` is set
  // when the input ends with this block, after which Next must not be called. Returns false with
  // a complete message in `error` ("hitsweep: cannot read 'PATH': REASON", or "hitsweep: PATH: "
  // and what is wrong with its compressed data).
  bool Next(const char* keep_from, std::string_view& block, bool& last, std::string& error);

 private:
  bool ReadCompressed(std::string& error);
  void NextOfWhole(const char* keep_from, std::string_view& block, bool& last);
  void Pad();

  const char* path_ = "";
  int fd_ = -1;
  std::size_t block_size_ = kBlockSize;
  std::size_t expected_size_ = 0;
  PageBlock buffer_;
  std::size_t size_ = 0;
  InputText whole_;  // the decompressed text of a gzip file
  const char* handed_to_ = nullptr;  // the end of the last block of `whole_` handed out
  bool compressed_ = false;
};

}  // namespace hitsweep
