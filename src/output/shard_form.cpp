/*
 * Writes and reads the text form of a shard's output: a header line, then for each cluster a C
 * line followed by its H lines, then an #end line with the counts and a CRC-32 of all before it.
 * Free functions turn one line into a struct and back; ShardReader streams a file through them.
 * Open comes first, then NextCluster, with one NextHit for each member before the next
 * NextCluster. The reader keeps a running checksum of the bytes it has consumed and the place of
 * the last cluster and hit, against which the next line's order is checked.
 */
#include "output/shard_form.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <system_error>

#include "base/files.h"
#include "hits/number_format.h"
#include "hits/numbers.h"
#include "read/shard.h"

namespace hitsweep {

namespace {

constexpr std::string_view kHeaderStart = "#hitsweep-shard\t";
constexpr std::string_view kTrailerStart = "#end\t";
constexpr std::string_view kClusterStart = "C\t";
constexpr std::string_view kHitStart = "H\t";

// The longest header and trailer lines, with their line feeds, and more: a first line longer than
// this is not looked at whole, nor is a last line.
constexpr std::size_t kMostHeaderLine = 256;
// The longest trailer takes 60 bytes: 5 for "#end" and its tab, 20 for each count, a tab between
// them, 5 for the tab and "crc=", 8 digits and the line feed.
constexpr std::size_t kMostTrailerLine = 128;

constexpr std::string_view kOlderTrailer =
    "a closing line without a checksum, as older versions wrote it: make the shard again with "
    "this version";
constexpr std::string_view kDataAfter = "data after its closing line";

// Takes the number at the start of `text` (decimal, or hexadecimal when `base` is 16) and what
// follows it up to `after` (which must be there; '\0' for the end of `text`).
bool TakeNumber(std::string_view& text, std::uint64_t& number, char after, int base = 10) {
  // For an unsigned number from_chars takes neither a sign nor leading blanks, and it reports a
  // number past 64 bits as an error, so those texts are refused here.
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (status != std::errc{} || end == text.data()) return false;
  // The digits are gone from `text` even when the check of `after` then fails, so a caller has to
  // give up on the line after a false.
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (after == '\0') return text.empty();
  if (text.empty() || text.front() != after) return false;
  text.remove_prefix(1);
  return true;
}

// A CRC-32 as 8 hexadecimal digits, the whole of `text`.
bool TakeCrc(std::string_view text, std::uint32_t& crc) {
  std::uint64_t value = 0;
  // Exactly 8 digits keep the value within 32 bits, so the cast below loses nothing.
  if (text.size() != 8 || !TakeNumber(text, value, '\0', 16)) return false;
  crc = static_cast<std::uint32_t>(value);
  return true;
}

std::string CrcText(std::uint32_t crc) {
  char text[16];
  // The zero padding matters, since TakeCrc refuses fewer than 8 digits: 0x1a2b is written as
  // 00001a2b.
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The tab-separated fields of `line`, as many as `fields` holds and no more.
template <std::size_t N>
bool Split(std::string_view line, std::string_view (&fields)[N]) {
  // The first N - 1 fields each end at a tab and the last takes the rest, which must hold no
  // further tab. With N = 3, "a\tb" and "a\tb\tc\td" are both refused. Empty fields pass, so
  // callers check for those themselves.
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  fields[N - 1] = line;
  return line.find('\t') == std::string_view::npos;
}

bool Coordinate(std::string_view text, std::uint64_t& value) {
  return ParseCoordinate(text, value) == FieldStatus::kOk;
}

// The options of a header, as its field (empty when there are none).
constexpr std::string_view kOptionNames[] = {"ignore-strand", "genome-order"};
std::string OptionsField(const ShardHeader& header) {
  // The flags stand in the order of kOptionNames, and ReadOptions relies on the same order. Both
  // set give "\toptions=ignore-strand,genome-order"; with none set the field is left out
  // altogether.
  const bool set[] = {header.ignore_strand, header.genome_order};
  std::string field;
  for (std::size_t i = 0; i < std::size(set); ++i) {
    if (!set[i]) continue;
    field += field.empty() ? "\toptions=" : ",";
    field += kOptionNames[i];
  }
  return field;
}

// Reads the value of the options field: the names, each once, in the order OptionsField writes.
bool ReadOptions(std::string_view text, ShardHeader& header) {
  bool* const set[] = {&header.ignore_strand, &header.genome_order};
  // `next` moves forward and is not reset, so a repeated or misplaced name finds no match. In
  // "genome-order,ignore-strand" the first name is found at index 1, `next` becomes 2, and the
  // second name fails. A trailing comma fails too, as it leaves an empty name.
  std::size_t next = 0;
  for (;;) {
    const std::string_view name = text.substr(0, text.find(','));
    while (next < std::size(set) && kOptionNames[next] != name) ++next;
    if (next == std::size(set)) return false;
    *set[next++] = true;
    if (name.size() == text.size()) return true;
    text.remove_prefix(name.size() + 1);
  }
}

void WriteLine(const std::string& line, Output& out) {
  OutputBlock block;
  block.Append(line);
  out.Write(block);
}

}  // namespace

std::string DistanceText(double distance) {
  char text[64];
  // %a writes the double in hexadecimal, so no digits are lost to rounding, as they could be with
  // a short decimal form.
  std::snprintf(text, sizeof text, "%a", distance);
  return text;
}

// ReadShardHeader depends on this order of fields: distance, input, options, format. An example,
// with tabs shown as spaces: "#hitsweep-shard 2/8 distance=0x1.f4p+9 input=1200:0000beef
// options=genome-order".
std::string ShardHeaderLine(const ShardHeader& header) {
  return std::string(kHeaderStart) + std::to_string(header.shard.index) + "/" +
         std::to_string(header.shard.count) + "\tdistance=" + header.distance +
         "\tinput=" + std::to_string(header.input_bytes) + ":" + CrcText(header.input_crc) +
         OptionsField(header) +
         (header.input_format.empty() ? "" : "\tformat=" + header.input_format) + "\n";
}

// Reads from the front up to the distance, then cuts the optional fields off the back, the format
// first, so that the input field is what remains. Flags are set here but not cleared, so `header`
// must come in with both unset. On false it may be partly filled.
bool ReadShardHeader(std::string_view line, ShardHeader& header) {
  if (!TakePrefix(line, kHeaderStart) || !TakeNumber(line, header.shard.index, '/') ||
      !TakeNumber(line, header.shard.count, '\t') || !TakePrefix(line, "distance=")) {
    return false;
  }
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  header.distance = std::string(line.substr(0, tab));
  line.remove_prefix(tab + 1);
  const std::size_t format_at = line.find("\tformat=");
  if (format_at != std::string_view::npos) {
    // All that follows "\tformat=" (8 bytes) belongs to the format. Cutting it off before the
    // search for options keeps any "\toptions=" inside that text from being taken for the field.
    header.input_format = std::string(line.substr(format_at + 8));
    line = line.substr(0, format_at);
    // The writer leaves the field out when there is no format, so an empty one is not a header it
    // wrote.
    if (header.input_format.empty()) return false;
  }
  const std::size_t options_at = line.find("\toptions=");
  if (options_at != std::string_view::npos) {
    if (!ReadOptions(line.substr(options_at + 9), header)) return false;
    line = line.substr(0, options_at);
  }
  // TakeCrc wants the whole rest of the line, so an unknown field after the input's is refused
  // here.
  if (!TakePrefix(line, "input=") || !TakeNumber(line, header.input_bytes, ':') ||
      !TakeCrc(line, header.input_crc)) {
    return false;
  }
  // Shards count from 1. The two comparisons together also refuse a count of 0.
  return header.shard.index >= 1 && header.shard.index <= header.shard.count;
}

std::string ShardTrailerLine(const ShardTrailer& trailer) {
  return std::string(kTrailerStart) + std::to_string(trailer.clusters) + "\t" +
         std::to_string(trailer.hits) + "\tcrc=" + CrcText(trailer.crc) + "\n";
}

// A trailer without a checksum fails at the second number, which must have a tab after it;
// IsOlderTrailer then recognises it.
bool ReadShardTrailer(std::string_view line, ShardTrailer& trailer) {
  return TakePrefix(line, kTrailerStart) && TakeNumber(line, trailer.clusters, '\t') &&
         TakeNumber(line, trailer.hits, '\t') && TakePrefix(line, "crc=") &&
         TakeCrc(line, trailer.crc);
}

namespace {

// The trailer that versions before the checksum wrote: "#end CLUSTERS HITS".
bool IsOlderTrailer(std::string_view line) {
  // Both counts go into the same variable because just their form matters here.
  std::uint64_t count = 0;
  return TakePrefix(line, kTrailerStart) && TakeNumber(line, count, '\t') &&
         TakeNumber(line, count, '\0');
}

}  // namespace

// Starts from 0 and takes the previous result as `crc`, so pieces given in order yield the same
// checksum as all the bytes at once. The reader depends on this, as its pieces are cut wherever
// its buffer happens to end.
std::uint32_t ShardChecksum(std::uint32_t crc, std::string_view bytes) {
  return static_cast<std::uint32_t>(libdeflate_crc32(crc, bytes.data(), bytes.size()));
}

void WriteShardHeader(const ShardHeader& header, Output& out) {
  // The checksum must begin before the header line is written, because the reader counts that line
  // in.
  out.BeginChecksum();
  WriteLine(ShardHeaderLine(header), out);
}

void WriteShardTrailer(std::uint64_t clusters, std::uint64_t hits, Output& out) {
  // The checksum is fetched while the line is being built, before the line is written, so the
  // trailer is not part of its own checksum.
  WriteLine(ShardTrailerLine({clusters, hits, out.checksum()}), out);
}

void PrintShardCluster(OutputBlock& out, std::string_view sequence, std::string_view orientation,
                       std::uint64_t start, std::uint64_t end, std::uint64_t members) {
  PrintPieces(out, {kClusterStart, sequence, "\t", orientation, "\t", NumberText(start), "\t",
                    NumberText(end), "\t", NumberText(members)});
}

void PrintShardHit(OutputBlock& out, const RecordText& record, bool with_orientation) {
  // When a cluster can mix orientations each hit carries its own; otherwise the cluster line's
  // holds for all of them and the field is left out. The reader must be told which form it has,
  // and ShardReader takes that from the header's ignore_strand.
  if (with_orientation) {
    PrintPieces(out, {kHitStart, record.name, "\t", record.orientation, "\t", record.start, "\t",
                      record.end, "\t", record.value});
    return;
  }
  PrintPieces(out,
              {kHitStart, record.name, "\t", record.start, "\t", record.end, "\t", record.value});
}

// The sequence and orientation are views into `line` and last no longer than its bytes do. A
// cluster of 0 members is refused, because the checks of its start and end are made on its first
// and last hit.
bool ReadShardCluster(std::string_view line, ShardCluster& cluster) {
  std::string_view fields[6];
  if (!Split(line, fields) || fields[0] != "C" || fields[1].empty() || fields[2].empty() ||
      !Coordinate(fields[3], cluster.start) || !Coordinate(fields[4], cluster.end) ||
      !Coordinate(fields[5], cluster.members) || cluster.members == 0) {
    return false;
  }
  cluster.sequence = fields[1];
  cluster.orientation = fields[2];
  return true;
}

namespace {

// The checks of a member's line, whose fields are name, start, end and value.
bool ReadHitFields(const std::string_view (&fields)[4], RecordText& hit, bool any_value,
                   ShardHitBounds& bounds) {
  // With `any_value` the value may be a text that is no number, such as the "." score of a text
  // format; it still may not be empty.
  DecimalParts parts;
  if (fields[0].empty() || !Coordinate(fields[1], bounds.start) ||
      !Coordinate(fields[2], bounds.end) || fields[3].empty() ||
      (!any_value && !ScanDecimal(fields[3], parts))) {
    return false;
  }
  // This replaces the whole record, so ReadShardHit sets the orientation after this call and not
  // before it.
  hit = {fields[0], fields[1], fields[2], fields[3]};
  return true;
}

}  // namespace

bool ReadShardHit(std::string_view line, RecordText& hit, bool any_value, bool with_orientation,
                  ShardHitBounds* bounds) {
  ShardHitBounds ignored;
  // The coordinates are parsed as part of the check even when the caller does not want them, so
  // they need somewhere to go.
  ShardHitBounds& read = bounds != nullptr ? *bounds : ignored;
  if (with_orientation) {
    std::string_view fields[6];
    if (!Split(line, fields) || fields[0] != "H" || fields[2].empty()) return false;
    if (!ReadHitFields({fields[1], fields[3], fields[4], fields[5]}, hit, any_value, read)) {
      return false;
    }
    hit.orientation = fields[2];
    return true;
  }
  std::string_view fields[5];
  if (!Split(line, fields) || fields[0] != "H") return false;
  return ReadHitFields({fields[1], fields[2], fields[3], fields[4]}, hit, any_value, read);
}

ShardReader::~ShardReader() {
  // Standard input, which a path of "-" selects, stays open, and a negative descriptor from a
  // failed open is passed over.
  if (fd_ > STDERR_FILENO) ::close(fd_);
}

bool ShardReader::Open(const std::string& path, std::size_t read_size, Error& error) {
  name_ = path;
  // A size of 0 would let Fill ask read for 0 bytes, and the 0 it returns would look like the end
  // of the file.
  read_size_ = std::max<std::size_t>(read_size, 1);
  fd_ =
      path == "-" ? STDIN_FILENO : AboveStandardStreams(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd_ < 0) {
    error = Error::CannotOpen(path, errno);
    return false;
  }
  // Standard input may have been read in part already.
  first_byte_ = std::max<off_t>(0, ::lseek(fd_, 0, SEEK_CUR));
  std::string_view first;
  // Once more than kMostHeaderLine bytes are held without a line feed, NextLine hands back an
  // empty line, which is no header. A large file of another kind is thus refused without reading
  // it to its end. A read error set by NextLine is kept as it is.
  if (!NextLine(first, error, kMostHeaderLine) || !ReadShardHeader(first, header_)) {
    if (!error) {
      error = {ErrorKind::kShard, name_, 0, "not the output of a shard (hitsweep --shard I/N)"};
    }
    return false;
  }
  return true;
}

bool ShardReader::CheckWhole(PageBlock& scratch, Error& error) {
  struct stat state {};
  // A pipe cannot be read twice, so it passes here, and its checksum is checked by CheckTrailer
  // once the stream reaches the closing line.
  if (::fstat(fd_, &state) != 0 || !S_ISREG(state.st_mode)) return true;
  const auto size = static_cast<std::uint64_t>(state.st_size);
  if (CheckChecksum(scratch, size, error)) return true;
  // A read error already says what went wrong; a fault of the contents may get a more exact
  // message.
  if (error.kind == ErrorKind::kShard) ExplainClosingLine(scratch, size, error);
  return false;
}

bool ShardReader::CheckChecksum(PageBlock& scratch, std::uint64_t size, Error& error) {
  const Error cut_short{ErrorKind::kShard, name_, 0,
                        "cut short: the output of a shard ends with its closing line"};
  const auto first = static_cast<std::uint64_t>(first_byte_);
  // The assignment binds tighter than the comma, so this sets `error` and returns false; the
  // returns below use the same form.
  if (size <= first) return error = cut_short, false;
  // The last line: the trailer, which is short.
  char tail[kMostTrailerLine];
  // The window is the last 128 bytes, but starts no earlier than the first byte to be read: a file
  // of 1000 bytes is read from 872, one of 50 from 0. The inner min keeps the unsigned subtraction
  // from wrapping.
  const std::uint64_t tail_at = std::max(first, size - std::min<std::uint64_t>(size, sizeof tail));
  const auto tail_size = static_cast<std::size_t>(size - tail_at);
  const ssize_t got = ::pread(fd_, tail, tail_size, static_cast<off_t>(tail_at));
  if (got < 0) return error = Error::CannotRead(name_, errno), false;
  if (static_cast<std::size_t>(got) != tail_size || tail[tail_size - 1] != '\n') {
    return error = cut_short, false;
  }
  // The final line feed is left out, so that rfind finds the one that ends the line before.
  const std::string_view tail_text(tail, tail_size - 1);
  const std::size_t feed = tail_text.rfind('\n');
  // Without a line feed the window holds a whole line if it starts at the first byte. Otherwise
  // the last line is longer than any trailer.
  if (feed == std::string_view::npos && tail_at != first) return error = cut_short, false;
  const std::string_view last =
      feed == std::string_view::npos ? tail_text : tail_text.substr(feed + 1);
  ShardTrailer trailer;
  if (!ReadShardTrailer(last, trailer)) return error = cut_short, false;
  // The checksum of everything before it.
  const std::uint64_t trailer_at = size - last.size() - 1;
  // `last` lacks its line feed, hence the further 1 taken off above: with 1000 bytes and a `last`
  // of 30, the trailer starts at 969 and the bytes before that are summed.
  std::uint32_t crc = 0;
  for (std::uint64_t at = first; at < trailer_at;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(scratch.capacity(), trailer_at - at));
    // pread leaves the file's own position alone, so Fill later goes on from where Open stopped.
    // `scratch` must have room, as a read of 0 bytes would be reported as a cut.
    const ssize_t read = ::pread(fd_, scratch.data(), want, static_cast<off_t>(at));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return error = Error::CannotRead(name_, errno), false;
    if (read == 0) return error = cut_short, false;
    crc = ShardChecksum(crc, {scratch.data(), static_cast<std::size_t>(read)});
    at += static_cast<std::uint64_t>(read);
  }
  if (crc != trailer.crc) {
    error = {ErrorKind::kShard, name_, 0,
             "damaged: the checksum of its closing line does not match its contents"};
    return false;
  }
  return true;
}

// Looks for the first closing line anywhere in the file to replace the general message with a more
// exact one. When nothing better is found, `error` stays as CheckChecksum set it.
void ShardReader::ExplainClosingLine(PageBlock& scratch, std::uint64_t size, Error& error) {
  std::uint64_t at = 0;
  std::uint64_t line = 0;
  Error failed;
  if (!FindClosingLine(scratch, size, at, line, failed)) {
    if (failed) error = failed;
    return;
  }
  char text[kMostTrailerLine];
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof text, size - at));
  ssize_t got = 0;
  do {
    got = ::pread(fd_, text, want, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error = Error::CannotRead(name_, errno);
    return;
  }
  const std::string_view read(text, static_cast<std::size_t>(got));
  const std::size_t feed = read.find('\n');
  // The line is whole if its line feed was read or if the file ends with it, so an older trailer
  // that lost its line feed is still recognised.
  const bool whole = feed != std::string_view::npos || at + read.size() == size;
  const std::string_view closing = read.substr(0, feed);
  if (whole && IsOlderTrailer(closing)) {
    error = {ErrorKind::kShard, name_, line, std::string(kOlderTrailer)};
    return;
  }
  ShardTrailer trailer;
  // At least one byte must follow the closing line's feed; the message then names the line after
  // it, where the extra data starts.
  if (feed != std::string_view::npos && at + feed + 1 < size &&
      ReadShardTrailer(closing, trailer)) {
    error = {ErrorKind::kShard, name_, line + 1, std::string(kDataAfter)};
  }
}

bool ShardReader::FindClosingLine(PageBlock& scratch, std::uint64_t size, std::uint64_t& at,
                                  std::uint64_t& line, Error& error) {
  // Lines are found by their line feeds; only the first bytes of each are compared, which may lie
  // across two reads.
  std::uint64_t number = 1;
  std::uint64_t line_at = static_cast<std::uint64_t>(first_byte_);
  // The count of prefix bytes matched so far outlives a read: if one ends after "#e", the next
  // goes on comparing at "n". `line_at` is an offset in the file for the same reason.
  std::size_t matched = 0;
  bool at_line_start = true;
  for (std::uint64_t offset = line_at; offset < size;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(scratch.capacity(), size - offset));
    const ssize_t got = ::pread(fd_, scratch.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return error = Error::CannotRead(name_, errno), false;
    // The file has become shorter since its size was taken. This is false without an error, like
    // finding no closing line.
    if (got == 0) return false;
    const char* p = scratch.data();
    const char* const end = p + got;
    while (p < end) {
      if (at_line_start) {
        // A byte that does not match is not stepped over, so if it is the line feed of an empty
        // line, the search below still finds it.
        while (matched < kTrailerStart.size() && p < end && *p == kTrailerStart[matched]) {
          ++p;
          ++matched;
        }
        if (matched == kTrailerStart.size()) {
          at = line_at;
          line = number;
          return true;
        }
        if (p == end) break;
        at_line_start = false;
      }
      const void* const feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      // The line goes on in the next read. `at_line_start` stays false, so its later bytes are not
      // compared with the prefix.
      if (feed == nullptr) break;
      p = static_cast<const char*>(feed) + 1;
      ++number;
      line_at = offset + static_cast<std::uint64_t>(p - scratch.data());
      matched = 0;
      at_line_start = true;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  return false;
}

// False means either the end or a fault, and `error` tells them apart. The cluster's views point
// into the buffer, which the next line read may move or overwrite.
bool ShardReader::NextCluster(ShardCluster& cluster, Error& error) {
  std::string_view line;
  if (!NextLine(line, error)) {
    if (!error) Damaged("cut short: no closing line", error);
    return false;
  }
  if (line.starts_with(kClusterStart)) {
    if (!ReadShardCluster(line, cluster))
      return Damaged("not a cluster line of a shard's output", error);
    if (!InOrder(cluster, error)) return false;
    ++read_.clusters;
    members_left_ = cluster.members;
    return true;
  }
  // A line that does not start a cluster has to be the trailer, so a hit left unread by the caller
  // is reported as a fault here.
  return CheckTrailer(line, error);
}

namespace {

// A cluster as an order message shows it: 'SEQUENCE' 'ORIENTATION' START.
std::string ClusterPlace(std::string_view sequence, std::string_view orientation,
                         std::uint64_t start) {
  std::string place(1, '\'');
  place.append(ShownText(sequence)).append("' '").append(ShownText(orientation)).append("' ");
  return place.append(std::to_string(start));
}

// The faults of the order checks, in `error` (false), built away from the checks, which run for
// every line.
[[gnu::cold, gnu::noinline]] bool ClustersOutOfOrder(const std::string& name, std::uint64_t line,
                                                     const ShardCluster& cluster,
                                                     std::string_view sequence,
                                                     std::string_view orientation,
                                                     std::uint64_t start, bool genome_order,
                                                     Error& error) {
  error = {ErrorKind::kShard, name, line, ""};
  error.what = "cluster " + ClusterPlace(cluster.sequence, cluster.orientation, cluster.start) +
               " after " + ClusterPlace(sequence, orientation, start) +
               ": a shard's clusters come by sequence, " +
               (genome_order ? "start, then orientation" : "orientation, then start");
  return false;
}

[[gnu::cold, gnu::noinline]] bool SequenceOfAnotherShard(const std::string& name,
                                                         std::uint64_t line,
                                                         std::string_view sequence,
                                                         std::uint64_t shard, const Shard& own,
                                                         Error& error) {
  const std::string count = "/" + std::to_string(own.count);
  error = {ErrorKind::kShard, name, line, ""};
  error.what = "cluster of sequence '" + ShownText(sequence) + "', which falls to shard " +
               std::to_string(shard) + count + ", not to this shard " + std::to_string(own.index) +
               count;
  return false;
}

[[gnu::cold, gnu::noinline]] bool HitsOutOfOrder(const std::string& name, std::uint64_t line,
                                                 bool first, std::uint64_t start,
                                                 std::uint64_t before, Error& error) {
  error = {ErrorKind::kShard, name, line, ""};
  if (first) {
    error.what = "first hit from " + std::to_string(start) + " in a cluster from " +
                 std::to_string(before) + ": a cluster starts where its first hit does";
  } else {
    error.what = "hit from " + std::to_string(start) + " after one from " + std::to_string(before) +
                 ": a cluster's hits come by start";
  }
  return false;
}

[[gnu::cold, gnu::noinline]] bool EndNotOfTheHits(const std::string& name, std::uint64_t line,
                                                  std::uint64_t cluster_end, std::uint64_t hits_end,
                                                  Error& error) {
  error = {ErrorKind::kShard, name, line, ""};
  error.what = "cluster to " + std::to_string(cluster_end) + " whose hits end by " +
               std::to_string(hits_end) + ": a cluster ends where the last of its hits does";
  return false;
}

}  // namespace

// Compares the cluster with the one before it and, if it passes, records it for the next
// comparison and for MemberInOrder. On a fault the remembered place stays that of the previous
// cluster, except where a sequence of another shard is refused, which also leaves it as it was.
bool ShardReader::InOrder(const ShardCluster& cluster, Error& error) {
  const bool same_sequence = any_cluster_ && cluster.sequence == last_sequence_;
  const int orientations = cluster.orientation.compare(last_orientation_);
  bool in_order = true;
  if (!same_sequence) {
    // Sequences must rise in byte order, so each one's clusters lie together: A, B, A fails at the
    // second A. Within a sequence equal places are allowed.
    in_order = !any_cluster_ || cluster.sequence > last_sequence_;
  } else if (header_.genome_order) {
    in_order = cluster.start > last_start_ || (cluster.start == last_start_ && orientations >= 0);
  } else {
    in_order = orientations > 0 || (orientations == 0 && cluster.start >= last_start_);
  }
  if (!in_order) {
    return ClustersOutOfOrder(name_, line_number_, cluster, last_sequence_, last_orientation_,
                              last_start_, header_.genome_order, error);
  }
  // The shard is worked out when the sequence changes, since one equal to the last has already
  // passed.
  if (!same_sequence) {
    const std::uint64_t shard = ShardOf(cluster.sequence, header_.shard.count);
    if (shard != header_.shard.index) {
      return SequenceOfAnotherShard(name_, line_number_, cluster.sequence, shard, header_.shard,
                                    error);
    }
    last_sequence_.assign(cluster.sequence);
  }
  if (!any_cluster_ || orientations != 0) last_orientation_.assign(cluster.orientation);
  any_cluster_ = true;
  // Also the start that MemberInOrder expects of this cluster's first hit.
  last_start_ = cluster.start;
  cluster_end_ = cluster.end;
  cluster_members_ = cluster.members;
  cluster_line_ = line_number_;
  return true;
}

// Relies on NextHit lowering `members_left_` after this call: equal to the cluster's count it
// marks the first hit, and 1 marks the last. For a cluster from 100 to 250, hits of 100-180,
// 120-250 and 200-230 pass: the starts do not fall, and the greatest end goes 180, 250, 250.
bool ShardReader::MemberInOrder(const ShardHitBounds& bounds, Error& error) {
  const bool first = members_left_ == cluster_members_;
  const std::uint64_t before = first ? last_start_ : member_start_;
  if (first ? bounds.start != before : bounds.start < before) {
    return HitsOutOfOrder(name_, line_number_, first, bounds.start, before, error);
  }
  member_start_ = bounds.start;
  member_end_ = first ? bounds.end : std::max(member_end_, bounds.end);
  if (members_left_ == 1 && member_end_ != cluster_end_) {
    // The fault lies in the cluster line's end, so the message gives that line and not the last
    // hit's.
    return EndNotOfTheHits(name_, cluster_line_, cluster_end_, member_end_, error);
  }
  return true;
}

// Returns false for a good trailer too, as no cluster follows it; `done_` is set just when all the
// checks have passed.
bool ShardReader::CheckTrailer(std::string_view line, Error& error) {
  ShardTrailer trailer;
  if (!ReadShardTrailer(line, trailer)) {
    return Damaged(IsOlderTrailer(line) ? std::string(kOlderTrailer)
                                        : std::string("not a line of a shard's output"),
                   error);
  }
  if (trailer.clusters != read_.clusters || trailer.hits != read_.hits) {
    return Damaged("its closing line does not count what came before it", error);
  }
  // NextLine has moved `begin_` past the trailer, so stepping back by its length gives its start.
  // The bytes from `checked_` up to there are the ones not yet summed.
  const std::size_t trailer_at = begin_ - last_line_;
  crc_ = ShardChecksum(crc_, {buffer_.data() + checked_, trailer_at - checked_});
  checked_ = trailer_at;
  if (trailer.crc != crc_) {
    return Damaged("the checksum of its closing line does not match what came before it", error);
  }
  if (unterminated_) return Damaged("cut short: no closing line", error);
  std::string_view more;
  // This may refill the buffer that `line` points into, which is why the trailer has been read
  // into numbers first. If more data comes, the message gives its line number.
  if (NextLine(more, error)) return Damaged(std::string(kDataAfter), error);
  if (error) return false;
  done_ = true;
  return false;
}

bool ShardReader::NextHit(RecordText& hit, Error& error) {
  std::string_view line;
  if (!NextLine(line, error)) {
    if (!error) Damaged("cut short in a cluster", error);
    return false;
  }
  ShardHitBounds bounds;
  // A call past the cluster's last member is refused, though the line has been consumed by then.
  // The header decides the form: an input format allows values that are no numbers, and
  // ignore_strand adds the orientation field.
  if (members_left_ == 0 ||
      !ReadShardHit(line, hit, !header_.input_format.empty(), header_.ignore_strand, &bounds)) {
    return Damaged("not a hit line of a shard's output", error);
  }
  if (!MemberInOrder(bounds, error)) return false;
  --members_left_;
  ++read_.hits;
  return true;
}

// Returns false so that a check can end with it; the line it names is the last one NextLine handed
// out.
bool ShardReader::Damaged(const std::string& what, Error& error) const {
  error = {ErrorKind::kShard, name_, line_number_, what};
  return false;
}

// Hands out a view into the buffer, good until the next call. False without an error means that no
// bytes are left.
bool ShardReader::NextLine(std::string_view& line, Error& error, std::size_t most) {
  last_line_ = 0;
  for (;;) {
    const char* const from = buffer_.data() + begin_;
    const void* const feed = end_ > begin_ ? std::memchr(from, '\n', end_ - begin_) : nullptr;
    if (feed != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - from);
      line = {from, length};
      last_line_ = length + 1;
      begin_ += last_line_;
      ++line_number_;
      return true;
    }
    // Nothing is consumed here and `last_line_` stays 0. A caller that sets `most` has to treat
    // the empty line as a refusal, as Open does.
    if (end_ - begin_ > most) {
      line = {};  // longer than any line wanted here
      return true;
    }
    if (at_end_) {
      if (begin_ == end_) return false;
      line = {from, end_ - begin_};  // a last line without its line feed
      last_line_ = line.size();
      unterminated_ = true;
      begin_ = end_;
      ++line_number_;
      return true;
    }
    // Fill moves the unread bytes to the front of the buffer, so each round works out `from`
    // again.
    if (!Fill(error)) return false;
  }
}

bool ShardReader::Fill(Error& error) {
  // The lines read so far join the checksum before they leave the buffer: in large pieces, which
  // CRC-32 takes many times faster than line by line.
  crc_ = ShardChecksum(crc_, {buffer_.data() + checked_, begin_ - checked_});
  // The unread bytes move to offset 0, so nothing in the buffer has been summed yet. Between calls
  // `checked_` does not pass `begin_`, nor `begin_` pass `end_`.
  checked_ = 0;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Room grown for a long line is given back once the line is read.
  if (buffer_.capacity() > read_size_ && end_ < read_size_) buffer_.Shrink(read_size_);
  // The buffer is full at this point only when it has no room yet or one unfinished line fills it.
  // Asking for double each time keeps the number of refills small for a long line: from a
  // `read_size_` of 65536 the requests are 131072, then 262144. There must be room, or read would
  // return 0.
  if (end_ == buffer_.capacity() &&
      !buffer_.Reserve(std::max(read_size_, 2 * buffer_.capacity()))) {
    error = Error::OutOfMemory(name_);
    return false;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.capacity() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = Error::CannotRead(name_, errno);
      return false;
    }
    // The end is reported as success, so that NextLine looks once more and hands out a last line
    // that has no line feed.
    if (got == 0) at_end_ = true;
    end_ += static_cast<std::size_t>(got);
    return true;
  }
}

}  // namespace hitsweep
