/*
 * Merges the outputs of one run's shards into a single output, ordered by sequence. GatherShards
 * opens the files and checks that they form one complete set before it writes anything. Gatherer
 * then holds each source at its next cluster line, repeatedly picks the source with the least
 * sequence, and copies that sequence's clusters under new numbers. Lines come from ShardFile as
 * views that the next read invalidates, so whatever must outlive a read is copied first.
 */
#include "gather.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "files.h"
#include "memory.h"
#include "numbers.h"
#include "record_text.h"
#include "report.h"
#include "shard.h"
#include "thresholds.h"

namespace hitsweep {

namespace {

// One shard's output, read a line at a time.
class ShardFile {
 public:
  ShardFile() = default;
  // The object owns its descriptor, and a copy would close it a second time.
  ShardFile(const ShardFile&) = delete;
  ShardFile& operator=(const ShardFile&) = delete;
  ~ShardFile() {
    // Leaves standard input open, and skips the -1 of a file that was never opened.
    if (fd_ > STDERR_FILENO) ::close(fd_);
  }

  bool Open(const std::string& path, Error& error) {
    name_ = path;
    fd_ = path == "-" ? STDIN_FILENO
                      : AboveStandardStreams(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_ < 0) {
      error = {"", 0, "cannot open '" + ShownName(path) + "': " + std::strerror(errno)};
      return false;
    }
    return true;
  }

  const std::string& name() const { return name_; }
  std::uint64_t line_number() const { return line_number_; }

  // The next line, without its line feed, valid until the next call; false at the end of the
  // file, or with `error` set when it cannot be read.
  bool NextLine(std::string_view& line, Error& error) {
    for (;;) {
      // Computed afresh on each pass, because Fill may have moved the bytes or the buffer.
      const char* const from = buffer_.data() + begin_;
      const void* const feed = end_ > begin_ ? std::memchr(from, '\n', end_ - begin_) : nullptr;
      if (feed != nullptr) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - from);
        line = {from, length};
        begin_ += length + 1;
        ++line_number_;
        return true;
      }
      // Tested only after the search for a line feed, so lines still in the buffer are handed out
      // before the end is reported.
      if (at_end_) {
        if (begin_ == end_) return false;
        line = {from, end_ - begin_};  // a last line without its line feed
        begin_ = end_;
        ++line_number_;
        return true;
      }
      if (!Fill(error)) return false;
    }
  }

  // The last line of the file, when it is a regular file: false when it is not, or has no lines.
  bool LastLine(std::string& line) const {
    struct stat state {};
    if (::fstat(fd_, &state) != 0 || !S_ISREG(state.st_mode) || state.st_size == 0) return false;
    const off_t size = state.st_size;
    const off_t from = std::max<off_t>(0, size - 4096);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    // pread leaves the file offset alone, so this can be called between calls of NextLine. At most
    // 4096 bytes are read, so a longer last line comes back without its beginning.
    if (::pread(fd_, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) {
      return false;
    }
    if (tail.back() != '\n') {
      line = "(a line without its line feed)";
      return true;
    }
    tail.pop_back();
    const std::size_t start = tail.rfind('\n');
    line = start == std::string::npos ? tail : tail.substr(start + 1);
    return true;
  }

 private:
  // Moves what is left to the front and reads more, growing the buffer for a long line.
  bool Fill(Error& error) {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // The first call finds a capacity of 0 and asks for 1 MiB. After that, only an unfinished line
    // that fills the whole buffer asks for double. There must be room left here, since a read of
    // zero bytes would look like the end of the file.
    if (end_ == buffer_.capacity() && !buffer_.Reserve(std::max(kRead, 2 * buffer_.capacity()))) {
      error = Error::OutOfMemory(name_);
      return false;
    }
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.capacity() - end_);
      // A signal interrupted the read before any byte arrived, so it is simply tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = {"", 0, "cannot read '" + ShownName(name_) + "': " + std::strerror(errno)};
        return false;
      }
      if (got == 0) at_end_ = true;
      end_ += static_cast<std::size_t>(got);
      return true;
    }
  }

  static constexpr std::size_t kRead = std::size_t{1} << 20;

  std::string name_;
  int fd_ = -1;
  PageBlock buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  std::uint64_t line_number_ = 0;
};

// The tab-separated fields of `line`, as many as `fields` holds and no more.
template <std::size_t N>
bool Split(std::string_view line, std::string_view (&fields)[N]) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  fields[N - 1] = line;
  // A tab left in the last field means too many fields: with N = 5, a line passes only with
  // exactly four tabs.
  return line.find('\t') == std::string_view::npos;
}

bool Coordinate(std::string_view text, std::uint64_t& value) {
  return ParseCoordinate(text, value) == FieldStatus::kOk;
}

// One shard being gathered: its file, its header, and the line it stands at.
struct Source {
  ShardFile file;
  ShardHeader header;
  std::string line;  // a cluster's line ("C..."), or the closing line, once read
  bool closed = false;
  // Clusters and hits gathered so far, which Advance compares with the counts in the closing line.
  std::uint64_t clusters = 0;
  std::uint64_t hits = 0;

  // Meaningful only while the source is not closed, as it skips the leading "C" and tab without
  // checking them. The view points into `line` and is lost when Advance replaces it.
  std::string_view Sequence() const {
    const std::string_view rest = std::string_view(line).substr(2);
    return rest.substr(0, rest.find('\t'));
  }
};

// Gathers the sources into `out`.
class Gatherer {
 public:
  Gatherer(OutputFormat format, Output& out) : format_(format), out_(out) {}

  bool Run(std::vector<std::unique_ptr<Source>>& sources, Error& error) {
    // Each source needs a current line before sequences can be compared. A shard without clusters
    // is closed here at once.
    for (auto& source : sources) {
      if (!Advance(*source, error)) return false;
    }
    for (;;) {
      Source* next = nullptr;
      // A plain pass over the sources is made once per sequence, not once per cluster. Names
      // compare byte by byte.
      for (auto& source : sources) {
        if (source->closed) continue;
        if (next == nullptr || source->Sequence() < next->Sequence()) next = source.get();
      }
      if (next == nullptr) break;
      // All the groups of a sequence are in one shard, in walk order.
      const std::string sequence(next->Sequence());
      while (!next->closed && next->Sequence() == sequence) {
        if (!Cluster(*next, error)) return false;
        // A failed write is not put in `error`: gathering stops, and the failure stays in
        // out_.error() for the caller.
        if (out_.error() != 0) return true;
      }
    }
    // Cluster writes the block only when a new piece begins, so the last piece is still waiting
    // here.
    out_.Write(block_);
    return true;
  }

 private:
  bool Damaged(const Source& source, Error& error, const std::string& what) {
    error = {source.file.name(), source.file.line_number(), what};
    return false;
  }

  // Reads the source's next cluster line, or its closing line, which must agree with what was
  // read.
  bool Advance(Source& source, Error& error) {
    std::string_view line;
    if (!source.file.NextLine(line, error)) {
      // NextLine returns false both at the end of the file and on a failed read; only the latter
      // sets `error`.
      if (!error.what.empty()) return false;
      return Damaged(source, error, "cut short: no closing line");
    }
    if (line.starts_with("C\t")) {
      // Copied out of the file's buffer, because reading the cluster's hit lines would invalidate
      // the view.
      source.line.assign(line);
      return true;
    }
    std::uint64_t clusters = 0;
    std::uint64_t hits = 0;
    if (!ReadShardTrailer(line, clusters, hits)) {
      return Damaged(source, error, "not a line of a shard's output");
    }
    // Catches clusters lost from the middle of a file whose closing line is intact.
    if (clusters != source.clusters || hits != source.hits) {
      return Damaged(source, error, "its closing line does not count what came before it");
    }
    source.closed = true;
    return true;
  }

  // Writes the source's cluster, numbered next, and moves on.
  bool Cluster(Source& source, Error& error) {
    // These view source.line, which stays unchanged until the Advance at the end, so they hold
    // while the hit lines are read.
    std::string_view fields[6];
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t members = 0;
    // Refusing zero members also keeps the subtraction below from wrapping on the first cluster.
    if (!Split(source.line, fields) || !Coordinate(fields[3], start) ||
        !Coordinate(fields[4], end) || !Coordinate(fields[5], members) || members == 0) {
      return Damaged(source, error, "not a cluster line of a shard's output");
    }
    // A cluster goes with the piece of the sweep that holds its last member, as in the run.
    const std::uint64_t piece = (hits_ + members - 1) / limits::kPieceHits;
    // If pieces held 10 hits and 8 were already gathered, a cluster of 2 would end at hit 9,
    // counted from 0, and stay in piece 0, while one of 3 would end at hit 10 and open piece 1.
    if (piece != piece_) {
      out_.Write(block_);
      block_.Clear();
      piece_ = piece;
    }
    const Group group{fields[1], fields[2], 0, members};
    // Without any_sequence_, a first sequence with an empty name would equal the initial
    // last_sequence_ and never be begun.
    if (!any_sequence_ || group.sequence != last_sequence_) block_.SequenceBegins(group.sequence);
    any_sequence_ = true;
    last_sequence_.assign(group.sequence);
    // Numbers run from 1 across all the shards, replacing any notion of a cluster's place within
    // its own shard.
    const ClusterBounds bounds{++number_, start, end};
    PrintClusterStart(format_, block_, group, bounds, members);
    values_.Clear();
    for (std::uint64_t m = 0; m < members; ++m) {
      std::string_view line;
      if (!source.file.NextLine(line, error)) {
        if (!error.what.empty()) return false;
        return Damaged(source, error, "cut short in a cluster");
      }
      std::string_view hit[5];
      std::uint64_t ignored = 0;
      DecimalParts parts;
      // The coordinates are parsed only to check their form; the hit is printed from its original
      // texts.
      if (!Split(line, hit) || hit[0] != "H" || hit[1].empty() || !Coordinate(hit[2], ignored) ||
          !Coordinate(hit[3], ignored) || !ScanDecimal(hit[4], parts)) {
        return Damaged(source, error, "not a hit line of a shard's output");
      }
      // Values are collected for the clusters format alone; for the others the range stays as
      // Clear left it.
      if (format_ == OutputFormat::kClusters && !values_.Take(hit[4])) {
        return Damaged(source, error, "not a hit line of a shard's output");
      }
      PrintMember(format_, block_, group, {hit[1], hit[2], hit[3], hit[4]}, bounds.number);
    }
    PrintClusterEnd(format_, block_, group, bounds, members, values_.texts());
    hits_ += members;
    // Both counts must be brought up to date before Advance, which may read the closing line and
    // compare them.
    ++source.clusters;
    source.hits += members;
    return Advance(source, error);
  }

  OutputFormat format_;
  Output& out_;
  OutputBlock block_;
  ValueRange values_;
  std::uint64_t piece_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t number_ = 0;
  bool any_sequence_ = false;
  std::string last_sequence_;
};

}  // namespace

// Needs at least one path, since the first shard's header is the one the others are compared with.
bool GatherShards(const std::vector<std::string>& shards, OutputFormat format, bool header,
                  bool quiet, Output& out, Error& error) {
  std::vector<std::unique_ptr<Source>> sources;
  for (const std::string& path : shards) {
    auto source = std::make_unique<Source>();
    if (!source->file.Open(path, error)) return false;
    std::string_view first;
    if (!source->file.NextLine(first, error) || !ReadShardHeader(first, source->header)) {
      // An empty `error` means that the file could be read but is empty or does not begin with a
      // shard header.
      if (error.what.empty()) {
        error = {path, 0, "not the output of a shard (hitsweep --shard I/N)"};
      }
      return false;
    }
    std::string last;
    std::uint64_t clusters = 0;
    std::uint64_t hits = 0;
    // Refuses a truncated regular file before any output is written. For a pipe, the same fault
    // shows only when Advance reaches the end.
    if (source->file.LastLine(last) && !ReadShardTrailer(last, clusters, hits)) {
      error = {path, 0, "cut short: the output of a shard ends with its closing line"};
      return false;
    }
    sources.push_back(std::move(source));
  }
  const ShardHeader& first = sources.front()->header;
  const std::uint64_t count = first.shard.count;
  std::vector<const Source*> by_index(count, nullptr);
  for (const auto& source : sources) {
    const ShardHeader& header = source->header;
    const std::string index =
        std::to_string(header.shard.index) + "/" + std::to_string(header.shard.count);
    // Comes before the index is used below, because by_index is sized by the first shard's count.
    if (!header.SameRun(first)) {
      error = {source->file.name(), 0,
               "shard " + index + " of another run than " +
                   ShownName(sources.front()->file.name()) +
                   " (another input, distance or number of shards)"};
      return false;
    }
    const Source*& seen = by_index[header.shard.index - 1];
    if (seen != nullptr) {
      error = {source->file.name(), 0,
               "shard " + index + " given twice (also " + ShownName(seen->file.name()) + ")"};
      return false;
    }
    seen = source.get();
  }
  // Duplicates are already refused, so an empty slot is a shard not given: with only 1/3 and 3/3,
  // slot 1 is empty and 2/3 is reported.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (by_index[i] == nullptr) {
      error = {"", 0,
               "shard " + std::to_string(i + 1) + "/" + std::to_string(count) + " is missing"};
      return false;
    }
  }
  if (!quiet) out.Diagnostic("Read hit file");
  if (header) WriteHeader(format, out);
  Gatherer gatherer(format, out);
  return gatherer.Run(sources, error);
}

}  // namespace hitsweep
