// Loading a whole input file into memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace hitsweep {

// The bytes of one input, owned in one block. The block always holds two bytes past the text, a
// line feed and then a letter, so that scanners can run over words and over whitespace without
// testing the bound at every byte.
class InputText {
 public:
  InputText() = default;
  static InputText Copy(std::string_view text);

  const char* begin() const { return data_ ? data_.get() : kEmpty; }
  const char* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {begin(), size_}; }

 private:
  friend class InputLoader;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  static constexpr char kEmpty[] = "\nx";
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
};

// Reads the file at `path` to its end: regular files in a few large reads into a block sized
// from the file, pipes, FIFOs and character devices in growing reads. Returns false with a
// complete message in `error` ("hitsweep: cannot open 'PATH': REASON" or "hitsweep: cannot read
// 'PATH': REASON") when the file cannot be opened or read; a directory cannot be read. The file is
// closed before it returns.
bool LoadFile(const char* path, InputText& text, std::string& error);

}  // namespace hitsweep
