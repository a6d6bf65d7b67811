// Text chunks: an input text cut, at whitespace, into chunks that threads read apart, each
// knowing where the first record that begins in it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hitsweep {

// Bytes [begin, end) of a text; the records that begin there start at `first_record` (`end` when
// none does), and there are `records` of them, a record being six words (the last may be cut
// short by the text's end). Chunks begin at whitespace (or at the text's start), so no word is
// cut.
struct TextChunk {
  std::size_t begin;
  std::size_t end;
  std::size_t first_record;
  std::size_t records = 0;
};

// Cuts `text` (an InputText's, with its padding) into `count` chunks of about `text.size() /
// count` bytes (fewer when words are longer than that), on `threads` threads: every chunk's words
// are counted, and the count of the words before it tells which of its words is the first of a
// record (records have six words). Chunks are in text order and cover it.
std::vector<TextChunk> CutIntoChunks(std::string_view text, std::size_t count, int threads);

// The number of words that begin in `text[begin, end)`, a word beginning where a byte that is
// not whitespace follows whitespace or the text's start. The text must have an InputText's
// padding.
std::uint64_t WordsIn(std::string_view text, std::size_t begin, std::size_t end);

}  // namespace hitsweep
