#include "gzip.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "error.h"

namespace hitsweep {

namespace {

constexpr unsigned char kMagic[2] = {0x1f, 0x8b};
constexpr std::size_t kSmallestMember = 18;  // header, empty deflate block, trailer
// Deflate never expands by more than this; a length recorded beyond it is corrupt.
constexpr std::size_t kMostExpansion = 1032;

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The length a member's trailer records, modulo 2^32, when the member ends at the end of
// `compressed`: for a single-member file, the size of the whole text.
std::size_t RecordedLength(std::string_view compressed) {
  std::uint32_t length = 0;
  if (compressed.size() >= kSmallestMember) {
    const auto* tail =
        reinterpret_cast<const unsigned char*>(compressed.data() + compressed.size() - 4);
    length = std::uint32_t{tail[0]} | std::uint32_t{tail[1]} << 8 | std::uint32_t{tail[2]} << 16 |
             std::uint32_t{tail[3]} << 24;
  }
  return length;
}

}  // namespace

bool IsGzip(std::string_view bytes) {
  return bytes.size() >= 2 && std::memcmp(bytes.data(), kMagic, 2) == 0;
}

const char* OtherCompression(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\xfd"
                        "7zXZ\0"sv))
    return "xz";
  if (bytes.starts_with("\x28\xb5\x2f\xfd"sv)) return "zstd";
  // "BZh", the block size 1 to 9, then the block magic (pi) or the end-of-stream magic (sqrt pi).
  if (bytes.size() >= 10 && bytes.starts_with("BZh"sv) && bytes[3] >= '1' && bytes[3] <= '9') {
    const std::string_view marker = bytes.substr(4, 6);
    if (marker == "\x31\x41\x59\x26\x53\x59"sv || marker == "\x17\x72\x45\x38\x50\x90"sv) {
      return "bzip2";
    }
  }
  return nullptr;
}

bool GunzipAll(std::string_view compressed, PageBlock& out, std::size_t room_after,
               std::size_t max_size, std::size_t& size, std::string& problem) {
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) {
    problem = "out of memory";
    return false;
  }
  // A first guess that is right for files of one member below 4 GiB; text rarely compresses
  // by more than four, so that serves for the others. The recorded length is only trusted
  // within what deflate can produce, so that a few corrupt bytes cannot claim gigabytes.
  std::size_t guess = std::min(RecordedLength(compressed), compressed.size() * kMostExpansion);
  if (guess < compressed.size() * 4) guess = compressed.size() * 4;
  guess = std::min(guess, max_size);
  // A guess beyond the memory budget gives way to what the budget leaves: the text may be smaller.
  if (!out.Grow(guess + room_after, std::min(guess, compressed.size()) + room_after)) {
    problem = "out of memory";
    return false;
  }
  size = 0;
  std::size_t at = 0;
  while (at < compressed.size()) {
    if (!IsGzip(compressed.substr(at))) {
      problem = "data after the last gzip member at byte " + std::to_string(at);
      return false;
    }
    std::size_t used = 0;
    std::size_t produced = 0;
    const libdeflate_result result = libdeflate_gzip_decompress_ex(
        decompressor.get(), compressed.data() + at, compressed.size() - at, out.data() + size,
        out.capacity() - room_after - size, &used, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      // Decompress the member again into twice the room.
      const std::size_t text_room = out.capacity() - room_after;
      if (text_room >= max_size) {
        problem = Error::kTooLargeText;
        return false;
      }
      if (!out.Grow(std::min(text_room * 2, max_size) + room_after, text_room + 1 + room_after)) {
        problem = "out of memory";
        return false;
      }
      continue;
    }
    if (result != LIBDEFLATE_SUCCESS) {
      problem = "corrupt or truncated gzip member at byte " + std::to_string(at);
      return false;
    }
    at += used;
    size += produced;
  }
  return true;
}

}  // namespace hitsweep
