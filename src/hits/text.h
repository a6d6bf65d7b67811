// The input text: the bytes of one input, owned in one block of private memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/memory.h"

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
  // The text of `size` bytes that `block` holds, with room for the padding after them, which it
  // writes.
  static InputText Adopt(PageBlock block, std::size_t size);
  // Gives the text's block away, leaving the text empty.
  PageBlock TakeBlock() && {
    size_ = 0;
    return std::move(block_);
  }
  // Ends the text after its first `size` bytes, giving back the room past their padding.
  void Truncate(std::size_t size);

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

}  // namespace hitsweep
