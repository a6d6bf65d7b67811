#include "input/gzip.h"

#include <libdeflate.h>
#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/error.h"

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

// The flags of a gzip header.
constexpr unsigned kHeaderCrcFlag = 2;
constexpr unsigned kExtraFlag = 4;
constexpr unsigned kNameFlag = 8;
constexpr unsigned kCommentFlag = 16;
constexpr unsigned kReservedFlags = 0xe0;
constexpr unsigned char kDeflateMethod = 8;

std::uint32_t Little(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

bool GzipFraming::Collect(std::string_view bytes, std::size_t n, std::size_t& taken) {
  const std::size_t more = std::min(n - field_size_, bytes.size() - taken);
  std::memcpy(field_ + field_size_, bytes.data() + taken, more);
  field_size_ += more;
  taken += more;
  if (field_size_ < n) return false;
  field_size_ = 0;
  return true;
}

GzipFraming::State GzipFraming::AfterField(State done) const {
  // The optional fields, in the order the header holds them.
  if (done < State::kExtraLength && (flags_ & kExtraFlag) != 0) return State::kExtraLength;
  if (done < State::kName && (flags_ & kNameFlag) != 0) return State::kName;
  if (done < State::kComment && (flags_ & kCommentFlag) != 0) return State::kComment;
  if (done < State::kHeaderCrc && (flags_ & kHeaderCrcFlag) != 0) return State::kHeaderCrc;
  return State::kDeflate;
}

GzipFraming::Step GzipFraming::Fail(std::string problem) {
  state_ = State::kFailed;
  problem_ = std::move(problem);
  return Step::kFailed;
}

GzipFraming::Step GzipFraming::Corrupt() {
  return Fail("corrupt or truncated gzip member at byte " + std::to_string(member_at_));
}

GzipFraming::Step GzipFraming::DataAfter() {
  return Fail("data after the last gzip member at byte " + std::to_string(member_at_));
}

GzipFraming::Step GzipFraming::Read(std::string_view bytes, bool last, std::size_t& taken) {
  taken = 0;
  while (taken < bytes.size() && state_ != State::kDeflate) {
    const std::size_t from = taken;
    const State was = state_;
    switch (state_) {
      case State::kBetween:
        // A member begins, or, after the first, whatever follows the last one.
        member_at_ = at_;
        header_crc_ = 0;
        state_ = State::kFixed;
        break;
      case State::kFixed: {
        const bool whole = Collect(bytes, 10, taken);
        if ((whole || field_size_ >= 2) && (field_[0] != kMagic[0] || field_[1] != kMagic[1])) {
          return first_ ? Corrupt() : DataAfter();
        }
        if (whole) {
          flags_ = field_[3];
          if (field_[2] != kDeflateMethod || (flags_ & kReservedFlags) != 0) return Corrupt();
          state_ = AfterField(State::kFixed);
        }
        break;
      }
      case State::kExtraLength:
        if (Collect(bytes, 2, taken)) {
          extra_left_ = Little(field_, 2);
          state_ = extra_left_ > 0 ? State::kExtra : AfterField(State::kExtra);
        }
        break;
      case State::kExtra: {
        const std::size_t skipped = std::min(extra_left_, bytes.size() - taken);
        taken += skipped;
        extra_left_ -= skipped;
        if (extra_left_ == 0) state_ = AfterField(State::kExtra);
        break;
      }
      case State::kName:
      case State::kComment: {
        // Zero-terminated.
        const void* const zero = std::memchr(bytes.data() + taken, 0, bytes.size() - taken);
        if (zero == nullptr) {
          taken = bytes.size();
        } else {
          taken = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()) + 1;
          state_ = AfterField(state_);
        }
        break;
      }
      case State::kHeaderCrc:
        // The low 16 bits of the CRC-32 of every header byte before this field.
        if (Collect(bytes, 2, taken)) {
          if (Little(field_, 2) != (header_crc_ & 0xffff)) return Corrupt();
          state_ = State::kDeflate;
        }
        break;
      case State::kTrailer:
        if (Collect(bytes, 8, taken)) {
          if (Little(field_, 4) != text_crc_ || Little(field_ + 4, 4) != text_size_) {
            return Corrupt();
          }
          first_ = false;
          state_ = State::kBetween;
        }
        break;
      case State::kDeflate:
        break;
      case State::kFailed:
        return Step::kFailed;
    }
    if (was >= State::kFixed && was <= State::kComment) {
      header_crc_ = static_cast<std::uint32_t>(
          libdeflate_crc32(header_crc_, bytes.data() + from, taken - from));
    }
    at_ += taken - from;
  }
  if (state_ == State::kFailed) return Step::kFailed;
  if (state_ == State::kDeflate) {
    text_crc_ = 0;
    text_size_ = 0;
    return Step::kDeflate;
  }
  if (!last) return Step::kMore;
  // The bytes end here: after a whole member, the file may; anywhere else it is cut short. One
  // byte more is not the start of a member.
  if (state_ == State::kBetween) {
    if (!first_) return Step::kEnd;
    member_at_ = at_;
    return Corrupt();
  }
  if (state_ == State::kFixed && field_size_ < 2 && !first_) return DataAfter();
  return Corrupt();
}

void GzipFraming::AddText(const char* text, std::size_t size) {
  text_crc_ = static_cast<std::uint32_t>(libdeflate_crc32(text_crc_, text, size));
  text_size_ += static_cast<std::uint32_t>(size);
}

void GzipFraming::DeflateEnded(std::uint64_t bytes) {
  at_ += bytes;
  state_ = State::kTrailer;
}

void GzipFraming::DeflateFailed() { Corrupt(); }

GzipStream::GzipStream() = default;

GzipStream::~GzipStream() {
  if (stream_ != nullptr) {
    inflateEnd(stream_);
    delete stream_;
  }
}

GzipStream::Result GzipStream::Inflate(std::string_view& in, bool last, char* out, std::size_t room,
                                       std::size_t& produced) {
  produced = 0;
  for (;;) {
    if (!in_deflate_) {
      std::size_t taken = 0;
      const GzipFraming::Step step = framing_.Read(in, last, taken);
      in.remove_prefix(taken);
      switch (step) {
        case GzipFraming::Step::kMore:
          return Result::kText;
        case GzipFraming::Step::kEnd:
          return Result::kEnd;
        case GzipFraming::Step::kFailed:
          return Result::kFailed;
        case GzipFraming::Step::kDeflate:
          break;
      }
      if (stream_ == nullptr) {
        stream_ = new (std::nothrow) z_stream{};
        // Raw deflate: the framing is GzipFraming's.
        if (stream_ == nullptr || inflateInit2(stream_, -MAX_WBITS) != Z_OK) {
          delete stream_;
          stream_ = nullptr;
          return Result::kOutOfMemory;
        }
      } else {
        inflateReset(stream_);
      }
      in_deflate_ = true;
      deflate_bytes_ = 0;
    }
    if (produced == room) return Result::kText;
    if (in.empty()) {
      if (!last) return Result::kText;
      framing_.DeflateFailed();
      return Result::kFailed;
    }
    stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream_->avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
    stream_->next_out = reinterpret_cast<Bytef*>(out + produced);
    stream_->avail_out = static_cast<uInt>(std::min<std::size_t>(room - produced, UINT32_MAX));
    const int result = inflate(stream_, Z_NO_FLUSH);
    const auto used =
        static_cast<std::size_t>(reinterpret_cast<const char*>(stream_->next_in) - in.data());
    const auto made =
        static_cast<std::size_t>(reinterpret_cast<char*>(stream_->next_out) - (out + produced));
    framing_.AddText(out + produced, made);
    produced += made;
    in.remove_prefix(used);
    deflate_bytes_ += used;
    if (result == Z_STREAM_END) {
      framing_.DeflateEnded(deflate_bytes_);
      in_deflate_ = false;
      continue;
    }
    if (result == Z_MEM_ERROR) return Result::kOutOfMemory;
    if ((result != Z_OK && result != Z_BUF_ERROR) || (used == 0 && made == 0)) {
      framing_.DeflateFailed();
      return Result::kFailed;
    }
    if (produced > 0) return Result::kText;
  }
}

namespace {

// One member of a BGZF file: where it lies in the compressed bytes, and where its text goes.
struct Member {
  std::size_t at;
  std::size_t size;
  std::size_t text_at;
  std::size_t text_size;
};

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

// Inflates the deflate data of the member framed by `framing`, which begins at `deflate`, into
// `out` (`room` bytes at most), and reads the member's trailer and what follows it.
enum class Inflated { kDone, kNoRoom, kFailed };
Inflated InflateMember(libdeflate_decompressor* decompressor, GzipFraming& framing,
                       std::string_view deflate, char* out, std::size_t room, std::size_t& used,
                       std::size_t& produced) {
  const libdeflate_result result = libdeflate_deflate_decompress_ex(
      decompressor, deflate.data(), deflate.size(), out, room, &used, &produced);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return Inflated::kNoRoom;
  if (result != LIBDEFLATE_SUCCESS) {
    framing.DeflateFailed();
    return Inflated::kFailed;
  }
  framing.AddText(out, produced);
  framing.DeflateEnded(used);
  return Inflated::kDone;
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
    const std::string_view bytes = compressed.substr(member.at, member.size);
    // Each member framed on its own, as the reading member by member frames it.
    GzipFraming framing;
    std::size_t header = 0;
    std::size_t used = 0;
    std::size_t produced = 0;
    std::size_t trailer = 0;
    if (!decompressor || framing.Read(bytes, true, header) != GzipFraming::Step::kDeflate ||
        InflateMember(decompressor.get(), framing, bytes.substr(header),
                      out.data() + member.text_at, member.text_size, used,
                      produced) != Inflated::kDone ||
        produced != member.text_size ||
        framing.Read(bytes.substr(header + used), true, trailer) != GzipFraming::Step::kEnd) {
      amiss.store(true, std::memory_order_relaxed);
    }
  }
  if (amiss.load()) return false;
  size = text;
  return true;
}

}  // namespace

bool GunzipAll(std::string_view compressed, PageBlock& out, std::size_t room_after,
               std::size_t max_size, std::size_t& size, Error& error, int threads) {
  if (threads > 1 && GunzipMembersAtOnce(compressed, out, room_after, max_size, size, threads)) {
    return true;
  }
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) {
    error = Error::OutOfMemory("");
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
    error = Error::OutOfMemory("");
    return false;
  }
  size = 0;
  GzipFraming framing;
  for (std::size_t at = 0;;) {
    std::size_t taken = 0;
    const GzipFraming::Step step = framing.Read(compressed.substr(at), true, taken);
    at += taken;
    if (step == GzipFraming::Step::kEnd) return true;
    if (step != GzipFraming::Step::kDeflate) {
      error = {ErrorKind::kInput, "", 0, framing.problem()};
      return false;
    }
    for (;;) {
      std::size_t used = 0;
      std::size_t produced = 0;
      const Inflated inflated =
          InflateMember(decompressor.get(), framing, compressed.substr(at), out.data() + size,
                        out.capacity() - room_after - size, used, produced);
      if (inflated == Inflated::kFailed) {
        error = {ErrorKind::kInput, "", 0, framing.problem()};
        return false;
      }
      if (inflated == Inflated::kDone) {
        at += used;
        size += produced;
        break;
      }
      // Decompress the member again into twice the room.
      const std::size_t text_room = out.capacity() - room_after;
      if (text_room >= max_size) {
        error = Error::TooLarge("");
        return false;
      }
      if (!out.Grow(std::min(text_room * 2, max_size) + room_after, text_room + 1 + room_after)) {
        error = Error::OutOfMemory("");
        return false;
      }
    }
  }
}

}  // namespace hitsweep
