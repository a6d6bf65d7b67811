#include "read/text_chunks.h"

#include <algorithm>
#include <bit>

#include "base/byte_classes.h"
#include "hits/words.h"

namespace hitsweep {

std::uint64_t WordsIn(std::string_view text, std::size_t begin, std::size_t end) {
  const char* const p = text.data();
  std::uint64_t words = 0;
  // Whether the byte before the block is whitespace; the text's start counts as such.
  std::uint64_t space_before = begin == 0 || IsSpace(static_cast<unsigned char>(p[begin - 1]));
  for (std::size_t at = begin; at < end; at += 64) {
    const std::uint64_t space = ClassifyBlock64(p + at).space;
    std::uint64_t starts = ~space & ((space << 1) | space_before);
    if (end - at < 64) starts &= (std::uint64_t{1} << (end - at)) - 1;
    words += static_cast<std::uint64_t>(std::popcount(starts));
    space_before = space >> 63;
  }
  return words;
}

namespace {

// The first byte at or after `at` that is whitespace, or the text's end.
std::size_t NextSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && !IsSpace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Where the first record that begins in [begin, end) starts, `skip` words being the ends of a
// record that began before.
std::size_t FirstRecord(std::string_view text, std::size_t begin, std::size_t end,
                        std::uint64_t skip) {
  const char* const start = text.data();
  const char* p = SkipSpace(start + begin);
  for (; skip > 0 && p < start + end; --skip) p = SkipSpace(p + WordLength(p));
  return std::min(static_cast<std::size_t>(p - start), end);
}

}  // namespace

std::vector<TextChunk> CutIntoChunks(std::string_view text, std::size_t count, int threads) {
  count = std::max<std::size_t>(1, std::min(count, text.size()));
  std::vector<TextChunk> chunks;
  std::size_t begin = 0;
  for (std::size_t k = 1; k <= count; ++k) {
    const std::size_t end = k == count ? text.size() : NextSpace(text, text.size() / count * k);
    if (end > begin) chunks.push_back({begin, end, end});
    begin = end;
  }
  std::vector<std::uint64_t> words(chunks.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    words[c] = WordsIn(text, chunks[c].begin, chunks[c].end);
  }
  std::uint64_t before = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::uint64_t skip = (6 - before % 6) % 6;
    chunks[c].first_record = FirstRecord(text, chunks[c].begin, chunks[c].end, skip);
    // The records that begin here are the words whose count before them is a multiple of six.
    chunks[c].records = static_cast<std::size_t>((before + words[c] + 5) / 6 - (before + 5) / 6);
    before += words[c];
  }
  return chunks;
}

}  // namespace hitsweep
