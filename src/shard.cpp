/*
 * Assigns sequences to shards by hash, and writes and parses the tab-separated lines that open and
 * close a shard's output. The readers consume a view from the front: each Take call checks one
 * piece and removes it, so the calls must follow the order of the fields, and the first that fails
 * ends the chain. A reader that returns false may already have filled some of its results.
 */
#include "shard.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace hitsweep {

std::uint64_t ShardOf(std::string_view sequence, std::uint64_t count) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : sequence) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be sign-extended
    // into the high bits and change the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  // `count` must not be 0. With 4 shards the remainder is 0 to 3, giving shards 1 to 4.
  return hash % count + 1;
}

std::string DistanceText(double distance) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", distance);
  return text;
}

namespace {

constexpr std::string_view kHeaderStart = "#hitsweep-shard\t";
constexpr std::string_view kTrailerStart = "#end\t";

// Takes the number at the start of `text` (decimal, or hexadecimal when `base` is 16) and what
// follows it up to `after` (which must be there).
bool TakeNumber(std::string_view& text, std::uint64_t& number, char after, int base = 10) {
  // from_chars accepts no leading space, plus sign or 0x, and reports a number too large for 64
  // bits as an error.
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (status != std::errc{} || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  // A NUL as `after` means that the number must end the text.
  if (after == '\0') return text.empty();
  if (text.empty() || text.front() != after) return false;
  text.remove_prefix(1);
  return true;
}

bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string ShardHeaderLine(const ShardHeader& header) {
  char crc[16];
  // Padded with zeros to eight digits, the exact length that ReadShardHeader demands.
  std::snprintf(crc, sizeof crc, "%08x", header.input_crc);
  return std::string(kHeaderStart) + std::to_string(header.shard.index) + "/" +
         std::to_string(header.shard.count) + "\tdistance=" + header.distance +
         "\tinput=" + std::to_string(header.input_bytes) + ":" + crc + "\n";
}

bool ReadShardHeader(std::string_view line, ShardHeader& header) {
  std::uint64_t crc = 0;
  if (!TakePrefix(line, kHeaderStart) || !TakeNumber(line, header.shard.index, '/') ||
      !TakeNumber(line, header.shard.count, '\t') || !TakePrefix(line, "distance=")) {
    return false;
  }
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  header.distance = std::string(line.substr(0, tab));
  line.remove_prefix(tab + 1);
  // Eight hexadecimal digits at most keep the CRC within 32 bits, so the narrowing below loses
  // nothing.
  if (!TakePrefix(line, "input=") || !TakeNumber(line, header.input_bytes, ':') ||
      line.size() != 8 || !TakeNumber(line, crc, '\0', 16)) {
    return false;
  }
  header.input_crc = static_cast<std::uint32_t>(crc);
  // This also rejects a count of 0, since no index is then in range.
  return header.shard.index >= 1 && header.shard.index <= header.shard.count;
}

std::string ShardTrailerLine(std::uint64_t clusters, std::uint64_t hits) {
  return std::string(kTrailerStart) + std::to_string(clusters) + "\t" + std::to_string(hits) + "\n";
}

bool ReadShardTrailer(std::string_view line, std::uint64_t& clusters, std::uint64_t& hits) {
  return TakePrefix(line, kTrailerStart) && TakeNumber(line, clusters, '\t') &&
         TakeNumber(line, hits, '\0');
}

}  // namespace hitsweep
