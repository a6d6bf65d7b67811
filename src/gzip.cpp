#include "gzip.h"

#include <libdeflate.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

namespace {

// One member of a BGZF file: where it lies in the compressed bytes, and where its text goes.
struct Member {
  std::size_t at;
  std::size_t size;
  std::size_t text_at;
  std::size_t text_size;
};

std::uint32_t Little(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The members of `compressed` when every one is a BGZF member (a gzip member whose extra field
// holds its size), with the text size each records; false otherwise.
bool BgzfMembers(std::string_view compressed, std::vector<Member>& members) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(compressed.data());
  const std::size_t n = compressed.size();
  std::size_t text = 0;
  for (std::size_t at = 0; at < n;) {
    const unsigned char* const p = bytes + at;
    // The header: magic, deflate, FEXTRA set, then the extra field's length at byte 10.
    if (n - at < kSmallestMember + 8 || p[0] != kMagic[0] || p[1] != kMagic[1] || p[2] != 8 ||
        (p[3] & 4) == 0) {
      return false;
    }
    const std::size_t extra = Little(p + 10, 2);
    std::size_t size = 0;
    for (std::size_t e = 12; e + 4 <= 12 + extra && e + 4 <= n - at;) {
      const std::size_t length = Little(p + e + 2, 2);
      if (p[e] == 'B' && p[e + 1] == 'C' && length == 2 && e + 6 <= n - at) {
        size = std::size_t{Little(p + e + 4, 2)} + 1;
      }
      e += 4 + length;
    }
    if (size < kSmallestMember || size > n - at) return false;
    const std::size_t text_size = Little(p + size - 4, 4);
    members.push_back({at, size, text, text_size});
    text += text_size;
    at += size;
  }
  return true;
}

// Decompresses the BGZF members of `compressed` into `out` at once, on `threads` threads.
// Returns false, having found nothing of use, when anything is amiss (a member's text not of the
// size it records, the text too large, memory short): the caller then goes member by member,
// which tells what.
bool GunzipMembersAtOnce(std::string_view compressed, PageBlock& out, std::size_t room_after,
                         std::size_t max_size, std::size_t& size, int threads) {
  std::vector<Member> members;
  if (!BgzfMembers(compressed, members) || members.size() < 2) return false;
  const std::size_t text = members.back().text_at + members.back().text_size;
  if (text > max_size || !out.Reserve(text + room_after)) return false;
  std::vector<std::unique_ptr<libdeflate_decompressor, FreeDecompressor>> decompressors(
      static_cast<std::size_t>(threads));
  std::atomic<bool> amiss{false};
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (amiss.load(std::memory_order_relaxed)) continue;
    auto& decompressor = decompressors[static_cast<std::size_t>(omp_get_thread_num())];
    if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
    const Member& member = members[m];
    std::size_t used = 0;
    std::size_t produced = 0;
    if (!decompressor ||
        libdeflate_gzip_decompress_ex(decompressor.get(), compressed.data() + member.at,
                                      member.size, out.data() + member.text_at, member.text_size,
                                      &used, &produced) != LIBDEFLATE_SUCCESS ||
        used != member.size || produced != member.text_size) {
      amiss.store(true, std::memory_order_relaxed);
    }
  }
  if (amiss.load()) return false;
  size = text;
  return true;
}

}  // namespace

bool GunzipAll(std::string_view compressed, PageBlock& out, std::size_t room_after,
               std::size_t max_size, std::size_t& size, std::string& problem, int threads) {
  if (threads > 1 && GunzipMembersAtOnce(compressed, out, room_after, max_size, size, threads)) {
    return true;
  }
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
