// The least computing any single-threaded clustering of FILE must do, as bare loops with nothing
// checked, timed one by one after the file is read into memory:
//
//   structure  one pass over every byte, the whitespace of each 16-byte block as a mask and its
//              field boundaries counted (what a structural pass over the records costs, before
//              any field is read)
//   sort       a least-significant-digit radix sort of one 8-byte item per record (a 32-bit
//              start and a 32-bit record number, the leanest hit there is), in groups of the
//              size the file's groups have on average
//   gather     every record's bytes copied into a reused 1 MiB buffer, in the order of the sort
//              (records are far apart in the file, as the report visits them), fetched ahead
//
// None of these parses a number, checks a field, finds a group or formats a line; a filter that
// does the whole job pays them and more. Prints each kernel's seconds and nanoseconds per record,
// and apart from them one more yardstick, for a reader:
//
//   fields     every record's whitespace from the 64 bytes at its start, the ends of its first five
//              words from that mask, and its two coordinates converted eight digits at a time,
//              nothing checked (the least a reader does that reads the fields)
//
//   kernels FILE [GROUPS]      GROUPS: the number of groups to sort in (default 640)
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "whole_file.h"

namespace {

constexpr const char* kTool = "kernels";
constexpr std::size_t kBuffer = std::size_t{1} << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The whitespace and the line feeds of the 64 bytes at `p`, one bit a byte.
struct Masks {
  std::uint64_t white, newline;
};
Masks Classify64(const char* p) {
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i newline = _mm_set1_epi8('\n');
  Masks masks{0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i is_newline = _mm_cmpeq_epi8(block, newline);
    const __m128i is_white = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, space), _mm_cmpeq_epi8(block, tab)), is_newline);
    masks.white |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(is_white))}
                   << (16 * k);
    masks.newline |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(is_newline))}
                     << (16 * k);
  }
  return masks;
}

// Word boundaries (a whitespace byte after a non-whitespace one) in the text, 64 bytes a step;
// also the offsets of the line starts, which the other kernels use, written without a branch
// per line into `lines` (room for one per byte/16 and a few more, already touched). Returns the
// number of boundaries; `line_count` is set to the number of lines.
std::size_t Structure(const char* text, std::size_t size, std::uint32_t* lines,
                      std::size_t& line_count) {
  std::size_t boundaries = 0;
  std::size_t count = 0;
  std::uint64_t carry = 1;  // the byte before the text counts as whitespace
  for (std::size_t i = 0; i + 64 <= size; i += 64) {
    const Masks masks = Classify64(text + i);
    const std::uint64_t before = (masks.white << 1) | carry;
    boundaries += static_cast<std::size_t>(std::popcount(masks.white & ~before));
    carry = masks.white >> 63;
    std::uint64_t ends = masks.newline;
    const auto found = static_cast<std::size_t>(std::popcount(ends));
    // Four at a time, whether or not there are four: short lines are rare enough.
    for (std::size_t k = 0; k < found; k += 4) {
      for (std::size_t j = 0; j < 4; ++j) {
        lines[count + k + j] = static_cast<std::uint32_t>(i + std::countr_zero(ends) + 1);
        ends &= ends - 1;
      }
    }
    count += found;
  }
  line_count = count;
  return boundaries;
}

// The `n` ASCII digits at `p` to their value, as the reader converts them, nothing checked.
std::uint64_t Digits(const char* p, unsigned n) {
  std::uint64_t value = 0;
  std::from_chars(p, p + n, value);
  return value;
}

// The coordinates of every record, its fields found from the whitespace of its first 64 bytes.
std::uint64_t Fields(const char* text, const std::uint32_t* lines, std::size_t records) {
  std::uint64_t sum = 0;
  for (std::size_t r = 0; r < records; ++r) {
    const char* const p = text + (r == 0 ? 0 : lines[r - 1]);
    const std::uint64_t white = Classify64(p).white;
    std::uint64_t ends = white & ~(white << 1);
    unsigned end_at[5];
    for (unsigned& at : end_at) {
      at = static_cast<unsigned>(std::countr_zero(ends));
      ends &= ends - 1;
    }
    if (end_at[4] >= 64) continue;
    const unsigned start_at = end_at[2] + 1;
    const unsigned end_start = end_at[3] + 1;
    sum += Digits(p + start_at, std::min(end_at[3] - start_at, 16u)) +
           Digits(p + end_start, std::min(end_at[4] - end_start, 16u));
  }
  return sum;
}

// LSD radix sort of `items` by their high 32 bits, 11 bits a pass.
void RadixSort(std::uint64_t* items, std::uint64_t* scratch, std::size_t n, int key_bits) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  std::uint64_t* from = items;
  std::uint64_t* to = scratch;
  for (int shift = 32; shift < 32 + key_bits; shift += kBits) {
    std::size_t count[kBuckets] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[(from[i] >> shift) & (kBuckets - 1)];
    std::size_t next = 0;
    for (std::size_t& c : count) next += std::exchange(c, next);
    for (std::size_t i = 0; i < n; ++i) to[count[(from[i] >> shift) & (kBuckets - 1)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items) std::memcpy(items, from, n * sizeof *items);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: kernels FILE [GROUPS]\n", stderr);
    return 2;
  }
  const std::size_t groups = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 640;
  std::size_t size = 0;
  char* const text = bench::ReadWholeFile(kTool, argv[1], 128, size);
  if (size >= (std::size_t{1} << 32)) {
    std::fputs("kernels: FILE must be smaller than 4 GiB\n", stderr);
    return 2;
  }

  // Records of at least 8 bytes: room for a line start per 8 bytes, touched before the clock.
  std::vector<std::uint32_t> lines(size / 8 + 64);
  std::size_t records = 0;
  auto clock = std::chrono::steady_clock::now();
  const std::size_t boundaries = Structure(text, size, lines.data(), records);
  const double structure = Seconds(clock);
  if (records < 2 || groups == 0) {
    std::fputs("kernels: too few records\n", stderr);
    return 2;
  }

  // One item per record: a start spread over a chromosome's length, and the record's number.
  std::mt19937_64 random(1);
  std::vector<std::uint64_t> items(records), scratch(records);
  for (std::size_t i = 0; i < records; ++i) items[i] = (random() % 250000000) << 32 | i;
  clock = std::chrono::steady_clock::now();
  const std::size_t per_group = (records + groups - 1) / groups;
  for (std::size_t first = 0; first < records; first += per_group) {
    RadixSort(items.data() + first, scratch.data(), std::min(per_group, records - first), 28);
  }
  const double sort = Seconds(clock);

  char* const buffer = bench::Block(kTool, kBuffer + 4096);
  std::size_t used = 0;
  std::uint64_t flushed = 0;
  constexpr std::size_t kAhead = 24;
  clock = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k + 1 < records; ++k) {
    if (k + kAhead + 1 < records) {
      const char* ahead = text + lines[static_cast<std::uint32_t>(items[k + kAhead])];
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 63);
    }
    const auto line = static_cast<std::uint32_t>(items[k]);
    if (line + 1 >= records) continue;
    const std::size_t length = lines[line + 1] - lines[line];
    if (used + length > kBuffer) {
      flushed += buffer[used / 2];  // stands for the write, which the floor pays
      used = 0;
    }
    std::memcpy(buffer + used, text + lines[line], std::min<std::size_t>(length, 4096));
    used += std::min<std::size_t>(length, 4096);
  }
  const double gather = Seconds(clock);

  clock = std::chrono::steady_clock::now();
  const std::uint64_t coordinates = Fields(text, lines.data(), records);
  const double fields = Seconds(clock);

  const auto per_record = [records](double seconds) {
    return seconds * 1e9 / static_cast<double>(records);
  };
  std::printf("%zu records, %zu words, %zu groups\n", records, boundaries, groups);
  std::printf("structure %.3f s %.1f ns per record\n", structure, per_record(structure));
  std::printf("sort      %.3f s %.1f ns per record\n", sort, per_record(sort));
  std::printf("gather    %.3f s %.1f ns per record\n", gather, per_record(gather));
  std::printf("all       %.3f s %.1f ns per record (%llu)\n", structure + sort + gather,
              per_record(structure + sort + gather), static_cast<unsigned long long>(flushed & 1));
  std::printf("fields    %.3f s %.1f ns per record (%llu)\n", fields, per_record(fields),
              static_cast<unsigned long long>(coordinates & 1));
  return 0;
}
