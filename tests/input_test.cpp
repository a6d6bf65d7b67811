// Loading input files: the text, its padding, and a private copy that the file cannot change.
#include "input/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/thresholds.h"
#include "hits/lines.h"
#include "input/chunked_input.h"
#include "input/gzip.h"

namespace hitsweep {
namespace {

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "input_test_" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `size` bytes of hit records, the last one cut where the size ends.
std::string Records(std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += "name seq + 100 200 2.9e-151\n";
  bytes.resize(size);
  return bytes;
}

// Sizes around the ends of pages and of the read block: the padding starts within the last page,
// fills it exactly, or lies wholly past it.
TEST(LoadFile, TextAndPaddingAtEverySizeAroundAPage) {
  const std::size_t kSizes[] = {1,    63,   64,   65,   4031, 4032, 4033,
                                4095, 4096, 4097, 8191, 8192, 8193, std::size_t{1} << 20};
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = TempPath("sized");
    const std::string bytes = Records(size);
    WriteFile(path, bytes);
    InputText text;
    Error error;
    ASSERT_TRUE(LoadFile(path.c_str(), text, error, 1)) << ErrorMessage(error);
    ASSERT_EQ(text.view(), bytes);
    const std::string padding(text.end(), InputText::kPadding);
    EXPECT_EQ(padding, "\nx" + std::string(InputText::kPadding - 2, '\0'));
    std::remove(path.c_str());
  }
}

TEST(LoadFile, TextIsAPrivateCopy) {
  const std::string path = TempPath("private");
  const std::string bytes = Records(100000);
  WriteFile(path, bytes);
  InputText text;
  Error error;
  ASSERT_TRUE(LoadFile(path.c_str(), text, error, 1)) << ErrorMessage(error);
  // Rewritten in place, then cut short: the text read stays as it was.
  WriteFile(path, std::string(bytes.size(), 'z'));
  ASSERT_EQ(::truncate(path.c_str(), 10), 0);
  EXPECT_EQ(text.view(), bytes);
  std::remove(path.c_str());
}

void Append(void* path) {
  std::ofstream(static_cast<const char*>(path), std::ios::binary | std::ios::app) << "more\n";
}

void Truncate(void* path) { (void)!::truncate(static_cast<const char*>(path), 5); }

void Touch(void* path) {
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  (void)!::utimensat(AT_FDCWD, static_cast<const char*>(path), times, 0);
}

TEST(LoadOpenFile, AFileChangedWhileItIsReadIsRefused) {
  void (*const changes[])(void*) = {Append, Truncate, Touch};
  for (const auto change : changes) {
    const std::string path = TempPath("changed");
    WriteFile(path, Records(5000));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    InputText text;
    Error error;
    EXPECT_FALSE(LoadOpenFile(
        fd, "hits.txt", text, error,
        {.threads = 1, .after_read = change, .context = const_cast<char*>(path.c_str())}));
    EXPECT_EQ(ErrorMessage(error), "hitsweep: hits.txt: the file changed while it was read");
    ::close(fd);
    std::remove(path.c_str());
  }
}

TEST(LoadFile, FailuresNameTheFile) {
  InputText text;
  Error error;
  EXPECT_FALSE(LoadFile("/nonexistent/hits.txt", text, error, 1));
  EXPECT_EQ(ErrorMessage(error),
            "hitsweep: cannot open '/nonexistent/hits.txt': No such file or directory");
  EXPECT_EQ(error.kind, ErrorKind::kFile);
  EXPECT_FALSE(LoadFile("/", text, error, 1));
  EXPECT_EQ(ErrorMessage(error), "hitsweep: cannot read '/': Is a directory");
  EXPECT_EQ(error.kind, ErrorKind::kFile);
}

// A gzip member made by hand: `flags` and the optional fields they announce (`fields`, written as
// they stand after the fixed header), then `text` deflated and the trailer. With FHCRC set, the
// header CRC is computed unless `header_crc` is given.
std::string Member(std::string_view text, unsigned char flags = 0, std::string_view fields = "",
                   int header_crc = -1) {
  std::string member = std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) +
                       std::string("\0\0\0\0\0\xff", 6) + std::string(fields);
  if ((flags & 2) != 0) {
    const auto crc =
        header_crc >= 0
            ? static_cast<std::uint32_t>(header_crc)
            : static_cast<std::uint32_t>(libdeflate_crc32(0, member.data(), member.size()));
    member += static_cast<char>(crc & 0xff);
    member += static_cast<char>((crc >> 8) & 0xff);
  }
  libdeflate_compressor* const compressor = libdeflate_alloc_compressor(6);
  std::string deflated(libdeflate_deflate_compress_bound(compressor, text.size()), '\0');
  deflated.resize(libdeflate_deflate_compress(compressor, text.data(), text.size(), deflated.data(),
                                              deflated.size()));
  libdeflate_free_compressor(compressor);
  member += deflated;
  const auto put32 = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) member += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put32(static_cast<std::uint32_t>(libdeflate_crc32(0, text.data(), text.size())));
  put32(static_cast<std::uint32_t>(text.size()));
  return member;
}

// `bytes` with the byte at `at` (from the end when negative) replaced by `value`.
std::string Patched(std::string bytes, long at, char value) {
  bytes[static_cast<std::size_t>(at < 0 ? static_cast<long>(bytes.size()) + at : at)] = value;
  return bytes;
}

struct Decoded {
  std::string text;
  std::string message;  // empty when the text was read whole
  bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Decoded& decoded) {
  return out << "text '" << decoded.text << "', message '" << decoded.message << "'";
}

// The file read whole, as a run without a memory limit reads it.
Decoded ReadWhole(const std::string& path, int threads) {
  InputText text;
  Error error;
  if (!LoadFile(path.c_str(), text, error, threads)) {
    // Damaged compressed data is a fault of the input, as a record at fault is.
    EXPECT_EQ(error.kind, ErrorKind::kInput);
    return {"", ErrorMessage(error)};
  }
  return {std::string(text.view()), ""};
}

// The file read as a stream, in chunks of about `bytes`, as a run within a memory limit reads it.
Decoded ReadInChunks(const std::string& path, std::size_t bytes) {
  ChunkedInput input;
  Error error;
  Decoded decoded;
  if (!input.Open(path, error)) return {"", ErrorMessage(error)};
  Chunk chunk;
  while (input.Next(bytes, SIZE_MAX - 1, chunk, error)) decoded.text += chunk.text.view();
  if (error) {
    EXPECT_EQ(error.kind, ErrorKind::kInput);
    return {"", ErrorMessage(error)};
  }
  return decoded;
}

// Where records begin, for the cuts of chunks: every sixth word, the first record at the text's
// start even when space comes before its first word (a cut after that space would leave a part
// of the first line that holds no field, and its fields to a part that is not the first).
TEST(ScanRecords, RecordStartsAndTheFirstRecordAtTheTextsStart) {
  struct Case {
    std::string text;
    std::size_t middle;
    std::size_t last;
    std::size_t before;
    std::size_t after;
  };
  const std::string two = "a b c d e f\ng h i j k l\n";  // the second record at 12
  const std::string spaced = "\t 1 2 3\n4 5 6\n";        // one record over two lines
  const Case cases[] = {
      {two, 0, 12, 0, 12},
      {two, 11, 12, 0, 12},
      {two, 12, 12, 12, two.size()},
      {"  " + two, 5, 14, 0, 14},
      {"  " + two, 1, 14, 0, 14},
      {spaced, 1, 0, 0, spaced.size()},
      {spaced, 8, 0, 0, spaced.size()},
      {"\n\n" + spaced + "7 8 9 1 2 3\n", 3, spaced.size() + 2, 0, spaced.size() + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' middle " << c.middle);
    // The scan reads whole 64-byte blocks: the text is followed by line feeds, as a chunk's
    // padding is.
    const std::string padded = c.text + std::string(64, '\n');
    const RecordScan scan = ScanRecords(padded.data(), c.text.size(), c.middle);
    EXPECT_EQ(scan.last, c.last);
    EXPECT_EQ(scan.before, c.before);
    EXPECT_EQ(scan.after, c.after);
  }
}

// Words of 1 to 9 bytes between runs of whitespace of every kind, with a word of `long_word`
// bytes ending at each of `long_ends` (when the text reaches it), so that a record longer than
// a bound straddles a piece's edge.
std::string WordsText(std::size_t size, std::uint32_t seed, std::size_t long_word,
                      const std::vector<std::size_t>& long_ends) {
  std::mt19937 random(seed);
  const char spaces[] = {' ', '\t', '\n', '\r', '\v', '\f'};
  std::string text;
  std::size_t next_long = 0;
  while (text.size() < size) {
    if (next_long < long_ends.size() && text.size() + long_word >= long_ends[next_long]) {
      text.append(long_word, 'L');
      ++next_long;
    } else {
      text.append(1 + random() % 9, static_cast<char>('a' + random() % 26));
    }
    // Mostly one space; now and then a run, a line end, or a carriage return.
    const std::size_t run = random() % 8 == 0 ? 1 + random() % 5 : 1;
    for (std::size_t i = 0; i < run; ++i) {
      text += random() % 4 == 0 ? spaces[random() % std::size(spaces)] : ' ';
    }
  }
  text.resize(size);
  return text;
}

// The scan and the line count on threads, against the one-thread scan, on texts of several
// pieces whose edges fall in words, in whitespace and inside a record too long.
TEST(ScanRecords, OnThreadsFindsWhatOneThreadFinds) {
  constexpr std::size_t kPiece = limits::kScanPiece;
  const std::size_t long_word = kPiece / 2 + 10;
  struct Case {
    std::size_t size;
    std::size_t most;
  };
  const Case cases[] = {
      {2 * kPiece, SIZE_MAX},
      {5 * kPiece + 37, SIZE_MAX},
      {7 * kPiece + 1, kPiece / 2},
      {4 * kPiece - 1, kPiece / 2},
      {3 * kPiece, 40},
      {2 * kPiece - 1, SIZE_MAX},
  };
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    for (const Case& c : cases) {
      const std::string text =
          WordsText(c.size, seed, long_word, {kPiece + kPiece / 4, 3 * kPiece + 5});
      const std::string padded = text + std::string(64, '\n');
      const RecordScan one = ScanRecords(padded.data(), text.size(), 0, c.most);
      const std::uint64_t lines[] = {LineEnds(text, '\0'), LineEnds(text, '\n')};
      for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << c.size << " bytes, most "
                                        << c.most << ", " << threads << " threads");
        const RecordScan many = ScanRecordsOnThreads(padded.data(), text.size(), c.most, threads);
        EXPECT_EQ(many.last, one.last);
        EXPECT_EQ(many.before, one.before);
        EXPECT_EQ(many.after, one.after);
        EXPECT_EQ(many.too_long, one.too_long);
        EXPECT_EQ(LineEndsOnThreads(text, '\0', threads), lines[0]);
        EXPECT_EQ(LineEndsOnThreads(text, '\n', threads), lines[1]);
      }
      // Without carriage returns, the count on threads takes its own road.
      std::string feeds_only = text;
      std::replace(feeds_only.begin(), feeds_only.end(), '\r', ' ');
      EXPECT_EQ(LineEndsOnThreads(feeds_only, '\0', 4), LineEnds(feeds_only, '\0'));
    }
  }
}

// The lines of a text format, from a byte loop written from their definition: a line feed, a CRLF
// pair or a carriage return alone ends a line; the starts of the lines after the first.
std::vector<std::size_t> ReferenceLineStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if ((text[i] == '\n' || text[i] == '\r') && i + 1 < text.size()) starts.push_back(i + 1);
  }
  return starts;
}

// The walk over lines from places of texts of line ends of every kind, in runs and rare, short and
// longer than a few stretches that are searched for carriage returns at once (so that the search
// ends in and past lines, pairs and runs), and the cuts of chunks of lines made from it, against
// the byte loop; the lines it finds are those the line count counts.
TEST(ScanLines, LinesEndAsTheLineCountHasThem) {
  std::mt19937 random(5);
  const std::size_t stretch = limits::kReturnLookAhead;
  struct Kind {
    std::size_t size;
    unsigned feed_in;    // one byte in so many is a line feed
    unsigned return_in;  // and one in so many a carriage return
  };
  const Kind kinds[] = {{0, 4, 4},  {1, 4, 4},   {2, 4, 4},      {7, 4, 4},
                        {40, 4, 4}, {300, 4, 4}, {300, 20, 300}, {3 * stretch + 5, 20, 4000}};
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 20; ++round) {
      std::string text;
      while (text.size() < kind.size) {
        const unsigned pick = random() % (kind.feed_in * kind.return_in);
        text += pick < kind.feed_in ? '\r' : pick < kind.feed_in + kind.return_in ? '\n' : 'a';
      }
      const std::vector<std::size_t> starts = ReferenceLineStarts(text);
      SCOPED_TRACE(testing::Message() << "'" << text.substr(0, 300) << "'");
      std::vector<std::size_t> froms;
      for (std::size_t from = 0; from <= text.size(); from += text.size() < 400 ? 1 : 997) {
        froms.push_back(from);
      }
      for (const std::size_t from : froms) {
        // From a place, the first line is the rest of the line it stands in.
        const auto first = std::upper_bound(starts.begin(), starts.end(), from);
        std::vector<std::size_t> wanted(first, starts.end());
        LineWalker lines(text, from);
        std::vector<std::size_t> found;
        for (std::string_view line; lines.Next(line);) {
          const auto begin = static_cast<std::size_t>(line.data() - text.data());
          EXPECT_EQ(line.find_first_of("\r\n"), std::string_view::npos);
          EXPECT_TRUE(begin == from || std::binary_search(starts.begin(), starts.end(), begin));
          if (lines.at() < text.size()) found.push_back(lines.at());
        }
        EXPECT_EQ(found, wanted) << "from " << from;
      }
      const bool ends_with_line_end = !text.empty() && (text.back() == '\n' || text.back() == '\r');
      EXPECT_EQ(LineEnds(text, '\0'), starts.size() + (ends_with_line_end ? 1 : 0));
      const std::string padded = text + std::string(64, '\n');
      const std::size_t middle = text.size() / 2;
      const RecordScan scan = ScanLines(padded.data(), text.size(), middle);
      EXPECT_EQ(scan.last, starts.empty() ? 0 : starts.back());
      const auto after = std::upper_bound(starts.begin(), starts.end(), middle);
      EXPECT_EQ(scan.after, after == starts.end() ? text.size() : *after);
      EXPECT_EQ(scan.before, after == starts.begin() ? 0 : *std::prev(after));
    }
  }
}

// The bytes inflated by a GzipStream given them `piece` bytes at a time.
Decoded InflateInPieces(std::string_view bytes, std::size_t piece) {
  GzipStream stream;
  Decoded decoded;
  char out[7];
  for (std::size_t at = 0;;) {
    const std::size_t size = std::min(piece, bytes.size() - at);
    std::string_view in = bytes.substr(at, size);
    const bool last = at + size == bytes.size();
    std::size_t produced = 0;
    const GzipStream::Result result = stream.Inflate(in, last, out, sizeof out, produced);
    decoded.text.append(out, produced);
    at += size - in.size();
    if (result == GzipStream::Result::kEnd) return decoded;
    if (result != GzipStream::Result::kText) return {"", "hitsweep: in.gz: " + stream.problem()};
  }
}

// Damaged gzip files: the whole file in memory (on one thread and on four), read in chunks, and
// inflated from pieces of every size down to one byte are judged alike, in the same words.
TEST(Gzip, EveryRoadFramesMembersAlike) {
  const std::string text = "a s1 + 100 200 1.5\nb s1 + 150 260 2\n";
  const std::string one = Member(text);
  const std::string at_second = std::to_string(one.size());
  const std::string corrupt = "hitsweep: in.gz: corrupt or truncated gzip member at byte ";
  const std::string after = "hitsweep: in.gz: data after the last gzip member at byte ";
  const std::string fields =
      std::string("\x03\0xyz", 5) + std::string("name\0", 5) + std::string("comment\0", 8);
  struct Case {
    const char* what;
    std::string bytes;
    Decoded wanted;
  };
  const auto failing = [](std::string message) { return Decoded{"", std::move(message)}; };
  const Case cases[] = {
      {"one member", one, {text, ""}},
      {"two members", one + Member("c s2 - 1 2 3\n"), {text + "c s2 - 1 2 3\n", ""}},
      {"an empty member", Member(""), {"", ""}},
      {"a header CRC that matches", Member(text, 2), {text, ""}},
      {"every optional field", Member(text, 2 | 4 | 8 | 16, fields), {text, ""}},
      {"a header CRC that does not match", Member(text, 2, "", 0x1234), failing(corrupt + "0")},
      {"a second member's header CRC that does not match", one + Member(text, 2, "", 0x1234),
       failing(corrupt + at_second)},
      {"a header CRC over fields that changed",
       Patched(Member(text, 2 | 8, std::string("name\0", 5)), 11, 'N'), failing(corrupt + "0")},
      {"a reserved flag", Member(text, 32), failing(corrupt + "0")},
      {"a method other than deflate", Patched(one, 2, 7), failing(corrupt + "0")},
      {"a text CRC that does not match", Patched(one, -8, 0), failing(corrupt + "0")},
      {"a length that does not match", Patched(one, -1, 1), failing(corrupt + "0")},
      {"deflate data that is not", Patched(one, 10, '\xff'), failing(corrupt + "0")},
      {"cut in the fixed header", one.substr(0, 6), failing(corrupt + "0")},
      {"cut in a name", Member(text, 8, "name").substr(0, 13), failing(corrupt + "0")},
      {"cut in the extra field", Member(text, 4, fields).substr(0, 13), failing(corrupt + "0")},
      {"cut in the header CRC", Member(text, 2).substr(0, 11), failing(corrupt + "0")},
      {"cut in the deflate data", one.substr(0, 20), failing(corrupt + "0")},
      {"cut in the trailer", one.substr(0, one.size() - 3), failing(corrupt + "0")},
      {"a second member cut short", one + one.substr(0, 15), failing(corrupt + at_second)},
      {"the magic number alone after a member", one + "\x1f\x8b", failing(corrupt + at_second)},
      {"one byte after the last member", one + "\x1f", failing(after + at_second)},
      {"text after the last member", one + "junk\n", failing(after + at_second)},
      {"zeros after the last member", one + std::string(4, '\0'), failing(after + at_second)},
  };
  const std::string path = TempPath("in.gz");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    const Decoded& wanted = c.wanted;
    // The messages name the file as given.
    const auto renamed = [&](Decoded decoded) {
      const std::string name = "hitsweep: " + path + ":";
      if (decoded.message.starts_with(name)) {
        decoded.message = "hitsweep: in.gz:" + decoded.message.substr(name.size());
      }
      return decoded;
    };
    EXPECT_EQ(renamed(ReadWhole(path, 1)), wanted);
    EXPECT_EQ(renamed(ReadWhole(path, 4)), wanted);
    EXPECT_EQ(renamed(ReadInChunks(path, 1)), wanted);
    EXPECT_EQ(renamed(ReadInChunks(path, 1 << 20)), wanted);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{13}, c.bytes.size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      EXPECT_EQ(InflateInPieces(c.bytes, piece), wanted);
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace hitsweep
