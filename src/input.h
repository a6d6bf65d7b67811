// Loading a whole input file into memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "memory.h"

namespace hitsweep {

// The bytes of one input, owned in one block. The block always holds kPadding readable bytes
// past the text, starting with a line feed and then a letter, so that scanners can run over words
// and over whitespace without testing the bound at every byte, and read whole words at a time.
class InputText {
 public:
  static constexpr std::size_t kPadding = 64;

  InputText() = default;
  InputText(InputText&& other) noexcept { *this = std::move(other); }
  InputText& operator=(InputText&& other) noexcept;
  ~InputText();
  // A copy of `bytes`; for tests and tools. Returns an empty text if memory runs out.
  static InputText Copy(std::string_view bytes);

  const char* begin() const { return block_.data() != nullptr ? block_.data() : kEmpty; }
  const char* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {begin(), size_}; }
  // True when the text is the file's own pages, mapped, rather than a copy read from it.
  bool mapped() const { return mapped_; }

 private:
  friend class InputLoader;
  alignas(64) static constexpr char kEmpty[kPadding] = "\nx";
  PageBlock block_;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// The exit status of a run that fails; the process ends with it when a mapped input is cut short.
inline constexpr int kRunFailed = 2;

// Reads the file at `path` to its end. A regular file is mapped (its pages are not copied) where
// it can be; other regular files are read into a block sized from the file, and pipes, FIFOs and
// character devices in growing reads. A mapped file that another process truncates while its text
// is alive would kill the process with SIGBUS at the next access past the new end; instead the
// process writes "hitsweep: cannot read 'PATH': the file was cut short while in use" to standard
// error and exits with kRunFailed. Only one file is mapped at a time: while a mapped text lives,
// further files are read. A file that grows while it is mapped is read instead. A file that
// starts with the gzip magic number is decompressed, every member of it (bgzip files included);
// its text is what the caller gets. Returns false with a complete message in `error` ("hitsweep:
// cannot open 'PATH': REASON", "hitsweep: cannot read 'PATH': REASON", or "hitsweep: PATH: " and
// what is wrong with its compressed data) when the file cannot be opened, read or decompressed; a
// directory cannot be read. The file is closed before it returns.
bool LoadFile(const char* path, InputText& text, std::string& error);

}  // namespace hitsweep
