// Alignment files as hit lines: SAM, BAM and CRAM (made from the same SAM text by samtools)
// against lines written out by hand, and a generated file against `bedtools bamtobed`.
#include "formats/sam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thresholds.h"

namespace hitsweep {
namespace {

// A directory of the test's own under the test temp dir, removed with it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "sam_test_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool RunQuietly(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

bool HaveTool(const char* tool) {
  return RunQuietly(std::string("command -v ") + tool + " >/dev/null");
}

// The reference the CRAM files are written against.
std::string ReferenceFasta() {
  return ">chr1\n" + std::string(1000, 'A') + "\n>chr2\n" + std::string(500, 'C') + "\n";
}

// Every kind of record the conversion tells apart, one a line, with its hit line (or none).
struct Alignment {
  const char* record;  // the SAM line, without its line end
  const char* hit;     // the expected hit line, or "" when the record is left out
};
const Alignment kAlignments[] = {
    {"plain\t0\tchr1\t11\t60\t10M\t*\t0\t0\tACGTACGTAC\t*", "plain\tchr1\t+\t10\t20\t60\n"},
    {"reverse\t16\tchr1\t21\t30\t10M\t*\t0\t0\tACGTACGTAC\t*", "reverse\tchr1\t-\t20\t30\t30\n"},
    {"unmapped\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*", ""},
    // Unmapped but placed next to its mate: still left out.
    {"placed\t4\tchr1\t300\t0\t*\t*\t0\t0\tACGT\t*", ""},
    {"secondary\t256\tchr2\t5\t0\t4M\t*\t0\t0\tACGT\t*", "secondary\tchr2\t+\t4\t8\t0\n"},
    {"supplementary\t2064\tchr2\t50\t255\t4M\t*\t0\t0\tACGT\t*",
     "supplementary\tchr2\t-\t49\t53\t255\n"},
    {"clipped\t0\tchr1\t101\t5\t3S4M2H\t*\t0\t0\tACGTACG\t*", "clipped\tchr1\t+\t100\t104\t5\n"},
    {"deletion\t0\tchr1\t201\t7\t2M3D2M\t*\t0\t0\tACGT\t*", "deletion\tchr1\t+\t200\t207\t7\n"},
    {"spliced\t16\tchr2\t101\t9\t2M100N2M1I1M\t*\t0\t0\tACGTAC\t*",
     "spliced\tchr2\t-\t100\t205\t9\n"},
    {"matches\t1024\tchr1\t401\t8\t2=1X1=\t*\t0\t0\tACGT\t*", "matches\tchr1\t+\t400\t404\t8\n"},
    // A mapped flag without a CIGAR: htslib reads it as unmapped.
    {"nocigar\t0\tchr2\t100\t7\t*\t*\t0\t0\tACGT\t*", ""},
    // Only an insertion: no reference base covered, so it ends where it starts.
    {"inserted\t512\tchr1\t601\t3\t4I\t*\t0\t0\tACGT\t*", "inserted\tchr1\t+\t600\t600\t3\n"},
    {"last\t0\tchr2\t500\t1\t1M\t*\t0\t0\tA\t*", "last\tchr2\t+\t499\t500\t1\n"},
};

std::string SamText() {
  std::string text = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n";
  for (const Alignment& alignment : kAlignments) text.append(alignment.record).append("\n");
  return text;
}

std::string ExpectedLines() {
  std::string lines;
  for (const Alignment& alignment : kAlignments) lines += alignment.hit;
  return lines;
}

// The forms the same alignments are read from.
enum class Form { kSam, kBgzipSam, kGzipSam, kBam, kCramEmbedded, kCramWithoutReference };

struct FormCase {
  const char* label;
  Form form;
  friend void PrintTo(const FormCase& c, std::ostream* out) { *out << c.label; }
};

// Writes the alignments of `sam` (at dir/in.sam) in `form` and returns the path; empty when a tool
// is missing.
std::string WriteForm(const TempDir& dir, Form form) {
  const std::string sam = dir / "in.sam";
  const std::string fasta = dir / "ref.fa";
  switch (form) {
    case Form::kSam:
      return sam;
    case Form::kBgzipSam:
      return RunQuietly("bgzip -c '" + sam + "' > '" + sam + ".bgz'") ? sam + ".bgz" : "";
    case Form::kGzipSam:
      return RunQuietly("gzip -c '" + sam + "' > '" + sam + ".gz'") ? sam + ".gz" : "";
    case Form::kBam:
      return RunQuietly("samtools view -b -o '" + dir / "in.bam" + "' '" + sam + "'")
                 ? dir / "in.bam"
                 : "";
    case Form::kCramEmbedded:
      WriteFile(fasta, ReferenceFasta());
      return RunQuietly("samtools view -C --output-fmt-option embed_ref=1 -T '" + fasta + "' -o '" +
                        dir / "embedded.cram" + "' '" + sam + "'")
                 ? dir / "embedded.cram"
                 : "";
    case Form::kCramWithoutReference:
      // Written against an external reference that is then deleted: the reader must not need it.
      WriteFile(fasta, ReferenceFasta());
      if (!RunQuietly("samtools view -C -T '" + fasta + "' -o '" + dir / "external.cram" + "' '" +
                      sam + "'")) {
        return "";
      }
      std::remove(fasta.c_str());
      std::remove((fasta + ".fai").c_str());
      return dir / "external.cram";
  }
  return "";
}

// Keeps htslib from looking for references anywhere but in the test's directory.
class ReferencesOnlyIn {
 public:
  explicit ReferencesOnlyIn(const std::string& dir) {
    ::setenv("REF_PATH", dir.c_str(), 1);
    ::setenv("REF_CACHE", dir.c_str(), 1);
  }
  ~ReferencesOnlyIn() {
    ::unsetenv("REF_PATH");
    ::unsetenv("REF_CACHE");
  }
};

class AlignmentForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(AlignmentForms, GiveTheHitLinesOfTheMappedAlignments) {
  if (!HaveTool("samtools") || !HaveTool("bgzip")) GTEST_SKIP() << "samtools or bgzip missing";
  TempDir dir;
  WriteFile(dir / "in.sam", SamText());
  const ReferencesOnlyIn references(dir / "refs");
  const std::string path = WriteForm(dir, GetParam().form);
  ASSERT_FALSE(path.empty());
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    InputText text;
    Error error;
    AlignmentCounts counts;
    ASSERT_TRUE(ReadAlignments(path, {.threads = ThreadCount(threads)}, text, error, &counts))
        << ErrorMessage(error);
    EXPECT_EQ(text.view(), ExpectedLines());
    EXPECT_EQ(std::string(text.end(), 2), "\nx");
    EXPECT_EQ(counts.alignments, std::size(kAlignments));
    EXPECT_EQ(counts.unmapped, 3u);
    EXPECT_EQ(counts.kept, counts.alignments - counts.unmapped);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sam, AlignmentForms,
    ::testing::Values(FormCase{"sam", Form::kSam}, FormCase{"bgzip_sam", Form::kBgzipSam},
                      FormCase{"gzip_sam", Form::kGzipSam}, FormCase{"bam", Form::kBam},
                      FormCase{"cram_embedded", Form::kCramEmbedded},
                      FormCase{"cram_without_reference", Form::kCramWithoutReference}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.label); });

// The lines handed out in chunks of at most `max_bytes` (a longer line alone), split only
// between lines, make the whole text.
TEST(AlignmentReader, ChunksOfWholeLinesWithinTheirSize) {
  TempDir dir;
  WriteFile(dir / "in.sam", SamText());
  for (const std::size_t max_bytes :
       {std::size_t{1}, std::size_t{25}, std::size_t{60}, std::size_t{100}, SIZE_MAX}) {
    SCOPED_TRACE("max_bytes " + std::to_string(max_bytes));
    AlignmentReader reader;
    Error error;
    ASSERT_TRUE(reader.Open(dir / "in.sam", {.threads = ThreadCount(1)}, error))
        << ErrorMessage(error);
    std::string whole;
    HitLines chunk;
    while (reader.Next(max_bytes, chunk, error)) {
      const std::string_view lines = chunk.view();
      ASSERT_EQ(lines.back(), '\n');
      const bool one_line = lines.find('\n') == lines.size() - 1;
      EXPECT_TRUE(lines.size() <= max_bytes || one_line) << lines;
      whole += lines;
      chunk = HitLines();
    }
    EXPECT_FALSE(error) << ErrorMessage(error);
    EXPECT_EQ(whole, ExpectedLines());
    EXPECT_FALSE(reader.Next(max_bytes, chunk, error));
  }
}

// Standard input as "-", fed through a pipe, which cannot be sought: the BAM's end-of-file marker
// is checked once the data ends.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(std::string bytes) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    writer_ = std::thread([bytes = std::move(bytes), fd = ends[1]] {
      std::size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~StandardInputFrom() {
    if (writer_.joinable()) writer_.join();
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    }
  }

 private:
  int saved_ = -1;
  std::thread writer_;
};

TEST(AlignmentReader, StandardInput) {
  if (!HaveTool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  WriteFile(dir / "in.sam", SamText());
  const std::string bam = WriteForm(dir, Form::kBam);
  ASSERT_FALSE(bam.empty());
  // The BAM without its end-of-file marker, the last 28 bytes: every alignment is still there.
  const std::string whole = ReadWhole(bam);
  const std::string unmarked = whole.substr(0, whole.size() - 28);
  ASSERT_TRUE(RunQuietly("bgzip -c '" + dir / "in.sam" + "' > '" + dir / "in.sam.bgz" + "'"));
  const std::string bgzipped = ReadWhole(dir / "in.sam.bgz");
  struct Case {
    const char* label;
    std::string bytes;
    bool read;
    std::string message;
  };
  const Case kCases[] = {
      {"sam", SamText(), true, ""},
      {"bam", whole, true, ""},
      {"bam without its end marker", unmarked, false,
       "hitsweep: -: the BAM file ends without its end-of-file marker: it is truncated"},
      {"bgzip sam", bgzipped, true, ""},
      {"bgzip sam without its end marker", bgzipped.substr(0, bgzipped.size() - 28), false,
       "hitsweep: -: the bgzip-compressed SAM file ends without its end-of-file marker: it is "
       "truncated"},
  };
  for (const Case& c : kCases) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.label) + ", threads " + std::to_string(threads));
      InputText text;
      Error error;
      bool read;
      {
        const StandardInputFrom input(c.bytes);
        read = ReadAlignments("-", {.threads = ThreadCount(threads)}, text, error);
      }
      EXPECT_EQ(read, c.read);
      if (c.read) {
        EXPECT_EQ(text.view(), ExpectedLines());
      }
      EXPECT_EQ(read ? "" : ErrorMessage(error), c.message);
    }
  }
}

// A SAM text whose records are `records`, under a header of chr1 and chr2.
std::string Sam(const std::string& records) {
  return "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n" + records;
}

TEST(AlignmentReader, FailuresAreMessagesOfTheirOwn) {
  if (!HaveTool("samtools") || !HaveTool("bgzip")) GTEST_SKIP() << "samtools or bgzip missing";
  TempDir dir;
  const std::string kGood = "r1\t0\tchr1\t11\t60\t10M\t*\t0\t0\t*\t*\n";
  // A BAM cut inside its second record, compressed again with a proper end: htslib reads the
  // first record and then finds the data ending.
  WriteFile(dir / "two.sam", Sam(kGood + kGood));
  ASSERT_TRUE(
      RunQuietly("samtools view -b -o '" + dir / "two.bam" + "' '" + dir / "two.sam" + "'"));
  const std::string raw = dir / "two.raw";
  ASSERT_TRUE(RunQuietly("bgzip -dc '" + dir / "two.bam" + "' > '" + raw + "'"));
  const std::string data = ReadWhole(raw);
  WriteFile(raw, data.substr(0, data.size() - 10));
  ASSERT_TRUE(RunQuietly("bgzip -c '" + raw + "' > '" + dir / "cut_record.bam" + "'"));
  // A BAM whose header claims more text than the file holds.
  std::string header = data;
  header.replace(4, 4, "\xff\xff\xff\x0f");
  WriteFile(raw, header);
  ASSERT_TRUE(RunQuietly("bgzip -c '" + raw + "' > '" + dir / "header.bam" + "'"));
  // A BAM cut short of its end-of-file marker, as a download that stopped.
  const std::string bam = ReadWhole(dir / "two.bam");
  WriteFile(dir / "cut.bam", bam.substr(0, bam.size() / 2));
  // Compressed SAM text: bgzip without its end-of-file marker, gzip without its last bytes.
  const std::string bgzip = dir / "two.sam.bgz";
  ASSERT_TRUE(RunQuietly("bgzip -c '" + dir / "two.sam" + "' > '" + bgzip + "'"));
  const std::string bgzipped = ReadWhole(bgzip);
  WriteFile(bgzip, bgzipped.substr(0, bgzipped.size() - 28));
  ASSERT_TRUE(RunQuietly("gzip -c '" + dir / "two.sam" + "' > '" + dir / "two.sam.gz" + "'"));
  const std::string gzipped = ReadWhole(dir / "two.sam.gz");
  WriteFile(dir / "two.sam.gz", gzipped.substr(0, gzipped.size() - 4));
  // SAM text compressed with xz, which htslib recognises and cannot read.
  ASSERT_TRUE(RunQuietly("xz -c '" + dir / "two.sam" + "' > '" + dir / "two.sam.xz" + "'"));
  // A line at fault in bgzip-compressed SAM, read on htslib's threads.
  WriteFile(dir / "bad.sam", Sam(kGood + "r2\t0\tchr1\t11\t60\t10M\t*\t0\t0\tACG\t*\n"));
  ASSERT_TRUE(RunQuietly("bgzip -c '" + dir / "bad.sam" + "' > '" + dir / "bad.sam.bgz" + "'"));
  // A reference name with a blank, which SAM text does not forbid in a header line.
  WriteFile(dir / "blank.sam",
            "@SQ\tSN:chr 1\tLN:1000\n" + kGood.substr(0, 5) + "chr 1" + kGood.substr(9));
  ASSERT_TRUE(
      RunQuietly("samtools view -b -o '" + dir / "blank.bam" + "' '" + dir / "blank.sam" + "'"));

  // Bytes htslib knows no format of: a program's, which begins as an ELF file does, and bytes as
  // random as they come.
  const std::string kProgram = std::string("\177ELF\2\1\1") + std::string(200, '\0');
  std::string kRandomBytes;
  std::mt19937 random(11);
  for (int i = 0; i < 4096; ++i) kRandomBytes += static_cast<char>(random() & 0xff);
  struct Case {
    const char* label;
    std::string name;   // the file in dir
    std::string bytes;  // what it holds, unless it is made above (empty)
    std::string message;
  };
  const std::string d = dir / "";
  // A SAM file whose fourth line, `record`, htslib refuses, and the message that names its field.
  const auto refused = [&](const char* label, const char* name, const std::string& record,
                           const std::string& what) {
    return Case{label, name, Sam(kGood + record + "\n"), "hitsweep: " + d + name + ":4: " + what};
  };
  const std::string kLongName(255, 'q');
  const Case kCases[] = {
      {"missing", "none.sam", "",
       "hitsweep: cannot open '" + d + "none.sam': No such file or directory"},
      {"empty", "empty.sam", "",
       "hitsweep: " + d + "empty.sam: not a SAM, BAM or CRAM file (found empty)"},
      {"hit file", "hits.txt", "a\tchr1\t+\t1\t5\t1\n",
       "hitsweep: " + d + "hits.txt: not a SAM, BAM or CRAM file (found unknown text)"},
      {"random bytes", "random.sam", kRandomBytes,
       "hitsweep: " + d + "random.sam: not a SAM, BAM or CRAM file (found unknown data)"},
      {"a program", "program", kProgram,
       "hitsweep: " + d + "program: not a SAM, BAM or CRAM file (found unknown data)"},
      {"xz-compressed sam", "two.sam.xz", "",
       "hitsweep: " + d + "two.sam.xz: xz-compressed input is not supported"},
      {"bam header cut", "header.bam", "",
       "hitsweep: " + d + "header.bam: cannot read the BAM header: it is damaged or truncated"},
      {"no reference named", "nosn.sam", "@SQ\tLN:100\n" + kGood,
       "hitsweep: " + d +
           "nosn.sam:2: an alignment line that cannot be read: the header names no reference "
           "sequence (expected @SQ lines with SN and LN)"},
      // clang-format off
      refused("too few fields", "few.sam",
              "r2\t0\tchr1\t11\t60\t10M\t*\t0\t0\t*",
              "sam line has 10 fields, expected at least 11 (tab-separated)"),
      refused("an empty line", "blank_line.sam",
              "",
              "sam line is empty, expected at least 11 fields (tab-separated)"),
      refused("a NUL byte", "nul.sam",
              "r2\t0\tchr1\t11\t60\t10M\t*\t0\t0\t*\t*\tXZ:Z:a" + std::string(1, '\0') + "b",
              "sam field 12 (optional field) is 'XZ:Z:a\\x00b', expected text without NUL bytes"),
      refused("QNAME too long", "qname.sam",
              kLongName + "\t0\tchr1\t11\t60\t10M\t*\t0\t0\t*\t*",
              "sam field 1 (QNAME) is '" + kLongName.substr(0, 64) +
                  "...', expected a name of at most 254 bytes"),
      refused("FLAG not a number", "flag.sam",
              "r2\t-1\tchr1\t11\t60\t10M\t*\t0\t0\t*\t*",
              "sam field 2 (FLAG) is '-1', expected a whole number"),
      refused("POS not a number", "record.sam",
              "r2\t0\tchr1\tx\t60\t10M\t*\t0\t0\t*\t*",
              "sam field 4 (POS) is 'x', expected a whole number"),
      refused("POS past the highest", "far.sam",
              "r2\t4\t*\t99999999999999999999\t0\t*\t*\t0\t0\t*\t*",
              "sam field 4 (POS) is '99999999999999999999', expected a whole number below "
              "9223372034707292159"),
      refused("POS that its CIGAR takes past the highest", "end.sam",
              "r2\t0\tchr1\t9223372034707292150\t60\t10M\t*\t0\t0\t*\t*",
              "sam field 4 (POS) is '9223372034707292150', expected a whole number below "
              "9223372034707292150, for the 10 reference bases of its CIGAR"),
      refused("an unknown CIGAR operation, after a MAPQ htslib takes", "op.sam",
              "r2\t0\tchr1\t11\t300\t5M5Q\t*\t0\t0\t*\t*",
              "sam field 6 (CIGAR) is '5M5Q', expected '*' or operations, each a length and one of "
              "M, I, D, N, S, H, P, = and X, not 'Q'"),
      refused("a CIGAR length without its operation", "digits.sam",
              "r2\t0\tchr1\t11\t60\t10M5\t*\t0\t0\t*\t*",
              "sam field 6 (CIGAR) is '10M5', expected '*' or operations, each a length and one of "
              "M, I, D, N, S, H, P, = and X"),
      refused("a CIGAR operation too long", "long_op.sam",
              "r2\t0\tchr1\t11\t60\t268435456N\t*\t0\t0\t*\t*",
              "sam field 6 (CIGAR) is '268435456N', expected operations of at most 268435455 "
              "bases"),
      refused("TLEN not a number", "tlen.sam",
              "r2\t0\tchr1\t11\t60\t10M\t*\t0\tx\t*\t*",
              "sam field 9 (TLEN) is 'x', expected an integer"),
      refused("SEQ shorter than its CIGAR", "seq.sam",
              "r2\t0\tchr1\t11\t60\t3S10M2I\t*\t0\t0\tACGT\t*",
              "sam field 10 (SEQ) has 4 bases, expected 15, the query length of its CIGAR "
              "'3S10M2I'"),
      refused("QUAL shorter than SEQ", "qual.sam",
              "r2\t0\tchr1\t11\t60\t4M\t*\t0\t0\tACGT\tIII",
              "sam field 11 (QUAL) has 3 characters, expected 4, one for each base of SEQ"),
      refused("QUAL without SEQ", "noseq.sam",
              "r2\t0\tchr1\t11\t60\t4M\t*\t0\t0\t*\tIIII",
              "sam field 11 (QUAL) is 'IIII', expected '*', as SEQ has no bases"),
      refused("QUAL with a blank", "qual_blank.sam",
              "r2\t0\tchr1\t11\t60\t4M\t*\t0\t0\tACGT\tII I",
              "sam field 11 (QUAL) has ' ' at character 3, expected characters from '!' to '~'"),
      refused("an optional field without its type", "tag.sam",
              "r2\t0\tchr1\t11\t60\t4M\t*\t0\t0\t*\t*\tNM:i:1\tNMi:1",
              "sam field 13 (optional field) is 'NMi:1', expected TAG:TYPE:VALUE, TAG a letter and "
              "a letter or digit, TYPE one of A, i, f, Z, H and B"),
      refused("an optional integer past 32 bits", "int.sam",
              "r2\t0\tchr1\t11\t60\t4M\t*\t0\t0\t*\t*\tNM:i:4294967296",
              "sam field 12 (optional field) is 'NM:i:4294967296', expected an i value: an integer "
              "from -2147483648 to 4294967295"),
      {"a line at fault in bgzip sam", "bad.sam.bgz", "",
       "hitsweep: " + d + "bad.sam.bgz:4: sam field 10 (SEQ) has 3 bases, expected 10, the query "
       "length of its CIGAR '10M'"},
      // clang-format on
      {"RNAME not in the header", "rname.sam", "@SQ\tSN:1\tLN:1000\n" + kGood,
       "hitsweep: " + d +
           "rname.sam:2: sam field 3 (RNAME) is 'chr1', expected a sequence named by the header's "
           "@SQ lines, such as '1'"},
      {"an unmapped alignment's RNAME not in the header", "unmapped_rname.sam",
       Sam(kGood + "u\t4\tchrZ\t5\t0\t*\t*\t0\t0\t*\t*\n"),
       "hitsweep: " + d +
           "unmapped_rname.sam:4: sam field 3 (RNAME) is 'chrZ', expected a sequence named by the "
           "header's @SQ lines, such as 'chr1'"},
      {"no header", "nosq.sam", kGood,
       "hitsweep: " + d +
           "nosq.sam:1: an alignment line that cannot be read: the header names no reference "
           "sequence (expected @SQ lines with SN and LN) (samtools view leaves the header out "
           "without -h; -i sam reads BAM and CRAM as they are)"},
      {"blank in a name", "name.sam", Sam(kGood + "r 2" + kGood.substr(2)),
       "hitsweep: " + d +
           "name.sam:4: the alignment name 'r 2' holds whitespace, which would split its hit "
           "line"},
      {"blank in a reference name", "blank.bam", "",
       "hitsweep: " + d +
           "blank.bam: alignment 1: the reference sequence name 'chr 1' holds whitespace, which "
           "would split its hit line"},
      {"bam cut inside a record", "cut_record.bam", "",
       "hitsweep: " + d +
           "cut_record.bam: alignment 2: the BAM data ends inside this alignment or is "
           "damaged"},
      {"bgzip sam without its end marker", "two.sam.bgz", "",
       "hitsweep: " + d +
           "two.sam.bgz: the bgzip-compressed SAM file ends without its end-of-file marker: it is "
           "truncated"},
      {"gzip sam cut short", "two.sam.gz", "",
       "hitsweep: " + d +
           "two.sam.gz: cannot read the SAM header: the compressed data ends early or is "
           "damaged"},
      {"bam cut short of its end", "cut.bam", "",
       "hitsweep: " + d +
           "cut.bam: the BAM file ends without its end-of-file marker: it is truncated"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir / c.name;
    if (!c.bytes.empty() || c.name == "empty.sam") WriteFile(path, c.bytes);
    for (const int threads : {1, 4}) {
      InputText text;
      Error error;
      EXPECT_FALSE(ReadAlignments(path, {.threads = ThreadCount(threads)}, text, error));
      EXPECT_EQ(ErrorMessage(error), c.message) << threads << " threads";
      // A file that cannot be opened is the file's failure; every other, the input's.
      EXPECT_EQ(error.kind, c.name == "none.sam" ? ErrorKind::kFile : ErrorKind::kInput);
    }
  }
}

// Named by their BED6 lines, a pair's reads get bamtobed's /1 and /2 and the tabs are encoded;
// a line past the longest allowed is refused at its record, after the lines before it.
TEST(AlignmentReader, BedLinesAsNamesAndTheLongestLine) {
  if (!HaveTool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  const std::string records =
      "p\t99\tchr1\t11\t60\t10M\t=\t31\t0\t*\t*\np\t147\tchr1\t31\t50\t5M\t=\t11\t0\t*\t*\n"
      "s\t16\tchr2\t1\t7\t3M\t*\t0\t0\t*\t*\n";
  WriteFile(dir / "in.sam", Sam(records));
  ASSERT_TRUE(RunQuietly("samtools view -b -o '" + dir / "in.bam" + "' '" + dir / "in.sam" + "'"));
  const std::string long_name(40, 'n');
  WriteFile(dir / "long.sam", Sam(records + long_name + "\t0\tchr1\t1\t1\t1M\t*\t0\t0\t*\t*\n"));
  ASSERT_TRUE(
      RunQuietly("samtools view -b -o '" + dir / "long.bam" + "' '" + dir / "long.sam" + "'"));
  const std::string named =
      "chr1%0910%0920%09p/1%0960%09+\tchr1\t+\t10\t20\t60\n"
      "chr1%0930%0935%09p/2%0950%09-\tchr1\t-\t30\t35\t50\n"
      "chr2%090%093%09s%097%09-\tchr2\t-\t0\t3\t7\n";
  const std::string plain = "p\tchr1\t+\t10\t20\t60\np\tchr1\t-\t30\t35\t50\ns\tchr2\t-\t0\t3\t7\n";
  struct Case {
    const char* file;
    bool bed_names;
    std::size_t most_line;
    std::string lines;    // given out before the end or the failure
    std::string message;  // the failure, if any
  };
  const std::string d = dir / "";
  const Case kCases[] = {
      {"in.sam", true, SIZE_MAX, named, ""},
      {"in.bam", true, SIZE_MAX, named, ""},
      {"long.sam", false, 30, plain,
       "hitsweep: " + d + "long.sam:6: a record longer than the memory limit allows"},
      {"long.bam", false, 30, plain,
       "hitsweep: " + d + "long.bam: alignment 4: a record longer than the memory limit allows"},
      {"long.bam", false, SIZE_MAX, plain + long_name + "\tchr1\t+\t0\t1\t1\n", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.most_line));
    AlignmentReader reader;
    Error error;
    ASSERT_TRUE(reader.Open(dir / c.file,
                            {.threads = ThreadCount(1),
                             .bed_lines_as_names = c.bed_names,
                             .most_line_bytes = c.most_line},
                            error));
    HitLines lines;
    while (reader.Next(SIZE_MAX, lines, error)) {
    }
    EXPECT_EQ(lines.view(), c.lines);
    EXPECT_EQ(error ? ErrorMessage(error) : "", c.message);
    EXPECT_EQ(reader.done(), c.message.empty());
  }
}

// The lines before a failing record are given out first, and the failure then stays.
TEST(AlignmentReader, LinesBeforeAFailureComeFirst) {
  TempDir dir;
  const std::string kGood = "r1\t0\tchr1\t11\t60\t10M\t*\t0\t0\t*\t*\n";
  WriteFile(dir / "in.sam", Sam(kGood + kGood + "bad\n"));
  AlignmentReader reader;
  Error error;
  ASSERT_TRUE(reader.Open(dir / "in.sam", {.threads = ThreadCount(2)}, error));
  HitLines lines;
  ASSERT_TRUE(reader.Next(SIZE_MAX, lines, error));
  EXPECT_EQ(lines.view(), "r1\tchr1\t+\t10\t20\t60\nr1\tchr1\t+\t10\t20\t60\n");
  EXPECT_FALSE(error);
  for (int call = 0; call < 2; ++call) {
    EXPECT_FALSE(reader.Next(SIZE_MAX, lines, error));
    EXPECT_EQ(error.line, 5u);
  }
}

// Lines past what the memory budget leaves: the lines are held in blocks the budget counts.
TEST(AlignmentReader, LinesPastTheBudgetAreOutOfMemory) {
  TempDir dir;
  const std::string kRecord = "r1\t0\tchr1\t11\t60\t10M\t*\t0\t0\t*\t*\n";
  std::string records;
  for (int i = 0; i < 20000; ++i) records += kRecord;  // 20000 lines of 20 bytes
  WriteFile(dir / "in.sam", Sam(records));
  const std::size_t before = MemoryBudget();
  SetMemoryBudget(MemoryBudget() - MemoryBudgetLeft() + (std::size_t{128} << 10));
  InputText text;
  Error error;
  const bool read = ReadAlignments(dir / "in.sam", {.threads = ThreadCount(1)}, text, error);
  SetMemoryBudget(before);
  EXPECT_FALSE(read);
  EXPECT_EQ(ErrorMessage(error), "hitsweep: " + dir / "in.sam" + ": out of memory");
}

// A reference for the reader of BAM, which decodes batches of records on threads: htslib's own
// reading, one record at a time with sam_read1, made into lines and messages by the rules of
// AlignmentReader's contract. Returns the lines, and the message of the failure or empty.
std::string ReadOneByOne(const std::string& path, std::string& lines) {
  lines.clear();
  hts_set_log_level(HTS_LOG_OFF);
  htsFile* file = hts_open(path.c_str(), "r");
  if (file == nullptr) return "cannot open";
  sam_hdr_t* header = sam_hdr_read(file);
  bam1_t* record = bam_init1();
  std::string message;
  const auto has_space = [](std::string_view text) {
    return text.find_first_of(" \t\n\v\f\r") != std::string_view::npos;
  };
  for (std::uint64_t n = 1; header != nullptr; ++n) {
    const int result = sam_read1(file, header, record);
    const std::string at = "hitsweep: " + path + ": alignment " + std::to_string(n) + ": ";
    if (result == -1) break;
    if (result < -1) {
      message = at + "the BAM data ends inside this alignment or is damaged";
      break;
    }
    const bam1_core_t& core = record->core;
    if ((core.flag & BAM_FUNMAP) != 0 || core.tid < 0 || core.pos < 0) continue;
    const std::string_view target = sam_hdr_tid2name(header, core.tid);
    const std::string_view name = bam_get_qname(record);
    if (target.empty() || has_space(target)) {
      message = at + "the reference sequence name '" + ShownText(target) + "' " +
                (target.empty() ? "is empty" : "holds whitespace, which would split its hit line");
      break;
    }
    if (name.empty() || has_space(name)) {
      message = at + "the alignment name '" + ShownText(name) + "' " +
                (name.empty() ? "is empty" : "holds whitespace, which would split its hit line");
      break;
    }
    const std::int64_t end =
        core.pos + bam_cigar2rlen(static_cast<int>(core.n_cigar), bam_get_cigar(record));
    lines += std::string(name) + "\t" + std::string(target) + "\t" +
             ((core.flag & BAM_FREVERSE) != 0 ? "-" : "+") + "\t" + std::to_string(core.pos) +
             "\t" + std::to_string(end) + "\t" + std::to_string(core.qual) + "\n";
  }
  bam_destroy1(record);
  if (header != nullptr) sam_hdr_destroy(header);
  hts_close(file);
  return message;
}

// Writes `data` (a BAM's decompressed bytes) as BGZF with its end-of-file marker.
void WriteBgzf(const std::string& path, const std::string& data) {
  BGZF* out = bgzf_open(path.c_str(), "w1");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bgzf_write(out, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(bgzf_close(out), 0);
}

// Where the records of a BAM's decompressed bytes begin: past the magic, the header text and the
// reference sequences.
std::size_t RecordsOffset(const std::string& data) {
  const auto number = [&](std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, data.data() + at, 4);
    return static_cast<std::size_t>(value);
  };
  std::size_t at = 8 + number(4);
  const std::size_t targets = number(at);
  at += 4;
  for (std::size_t i = 0; i < targets; ++i) at += 4 + number(at) + 4;
  return at;
}

// SAM records of every kind the decoder tells apart, at random: names of all lengths, unmapped
// and placed ones, every CIGAR operation, bases and qualities or none, optional fields, and one
// CIGAR of more operations than BAM counts, which samtools keeps in a CG tag.
std::string RandomSam(std::uint32_t seed, int records) {
  std::mt19937 random(seed);
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  std::string sam =
      "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:c2\tLN:100000\n"
      "@SQ\tSN:third_sequence\tLN:100000\n";
  const int kFlags[] = {0, 16, 4, 256, 2064, 1024, 99, 147, 83, 163, 4 | 16};
  const char kOperations[] = "MIDNSHP=X";
  for (int i = 0; i < records; ++i) {
    std::string name(1, 'r');
    name += std::to_string(i);
    name.append(static_cast<std::size_t>(pick(40)), "abcXYZ_:%0"[pick(10)]);
    const int flag = kFlags[pick(std::size(kFlags))];
    std::string cigar;
    std::int64_t query = 0;
    for (int k = 0, n = 1 + pick(4); k < n; ++k) {
      const int length = 1 + pick(50);
      const char op = kOperations[pick(9)];
      cigar += std::to_string(length) + op;
      if (std::string_view("MIS=X").find(op) != std::string_view::npos) query += length;
    }
    const bool bases = pick(2) == 0 && query > 0;
    const std::string seq =
        bases ? std::string(static_cast<std::size_t>(query), "ACGT"[pick(4)]) : "*";
    const std::string qual = bases && pick(2) == 0 ? std::string(seq.size(), 'I') : "*";
    const char* const targets[] = {"chr1", "c2", "third_sequence", "*"};
    const std::string target = targets[(flag & 4) != 0 ? pick(4) : pick(3)];
    sam += name + "\t" + std::to_string(flag) + "\t" + target + "\t" +
           std::to_string(target == "*" ? 0 : 1 + pick(90000)) + "\t" + std::to_string(pick(256)) +
           "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual +
           (pick(3) == 0 ? "\tNM:i:3\tXS:Z:x y" : "") + "\n";
  }
  std::string long_cigar;
  for (int k = 0; k < 35000; ++k) long_cigar += "1M1D";
  sam += "long\t0\tc2\t7\t9\t" + long_cigar + "\t*\t0\t0\t*\t*\n";
  return sam;
}

// BAM records damaged at random bytes, or cut short, and decoded on threads give the lines and
// the message of htslib's reading one record at a time: the first record at fault in the file's
// order, whatever the threads and the pieces.
TEST(AlignmentReader, DamagedRecordsAsHtslibReadsThem) {
  if (!HaveTool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  WriteFile(dir / "in.sam", RandomSam(3, 400));
  ASSERT_TRUE(RunQuietly("samtools view -b -o '" + dir / "in.bam" + "' '" + dir / "in.sam" + "'"));
  ASSERT_TRUE(RunQuietly("bgzip -dc '" + dir / "in.bam" + "' > '" + dir / "in.raw" + "'"));
  const std::string data = ReadWhole(dir / "in.raw");
  const std::size_t records = RecordsOffset(data);
  ASSERT_LT(records, data.size());
  std::mt19937 random(17);
  int failures = 0;
  // Fewer where every threshold is shrunk: a batch is then a record or two, each a start of the
  // threads.
  const int trials = limits::kSmall ? 20 : 80;
  for (int trial = 0; trial < trials; ++trial) {
    std::string damaged = data;
    if (trial % 4 == 3) {
      damaged.resize(records + random() % (data.size() - records));
    } else if (trial > 0) {
      for (int k = 0, n = 1 + static_cast<int>(random() % 3); k < n; ++k) {
        // Drawn in turn: the order of two draws in one expression is the compiler's to choose.
        const std::size_t at = records + random() % (data.size() - records);
        damaged[at] = static_cast<char>(random());
      }
    }
    const std::string path = dir / ("t" + std::to_string(trial) + ".bam");
    WriteBgzf(path, damaged);
    std::string expected;
    const std::string message = ReadOneByOne(path, expected);
    failures += !message.empty();
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", threads " + std::to_string(threads));
      InputText text;
      Error error;
      const bool read = ReadAlignments(path, {.threads = ThreadCount(threads)}, text, error);
      EXPECT_EQ(read, message.empty());
      EXPECT_EQ(read ? "" : ErrorMessage(error), message);
      // The lines before the failure, given out in chunks of a few lines, the records decoded in
      // batches of small pieces.
      AlignmentReader reader;
      ASSERT_TRUE(
          reader.Open(path, {.threads = ThreadCount(threads), .decode_bytes = 3000}, error));
      HitLines lines;
      while (reader.Next(200, lines, error)) {
      }
      EXPECT_EQ(lines.view(), expected);
      EXPECT_EQ(error ? ErrorMessage(error) : "", message);
    }
  }
  // Most damage is found; some falls on bytes that no check reads.
  EXPECT_GT(failures, trials / 5);
}

// Within a small decode share the records are decoded in many small batches, a record longer than
// a batch whole: the same lines.
TEST(AlignmentReader, SmallBatchesGiveTheSameLines) {
  if (!HaveTool("samtools")) GTEST_SKIP() << "samtools missing";
  TempDir dir;
  WriteFile(dir / "in.sam", RandomSam(5, 300));
  ASSERT_TRUE(RunQuietly("samtools view -b -o '" + dir / "in.bam" + "' '" + dir / "in.sam" + "'"));
  std::string expected;
  ASSERT_EQ(ReadOneByOne(dir / "in.bam", expected), "");
  for (const std::size_t decode_bytes : {std::size_t{1}, std::size_t{5000}, SIZE_MAX}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(decode_bytes) + " bytes, threads " + std::to_string(threads));
      InputText text;
      Error error;
      AlignmentCounts counts;
      ASSERT_TRUE(ReadAlignments(dir / "in.bam",
                                 {.threads = ThreadCount(threads), .decode_bytes = decode_bytes},
                                 text, error, &counts))
          << ErrorMessage(error);
      EXPECT_EQ(text.view(), expected);
      EXPECT_EQ(counts.alignments, 301u);
      EXPECT_EQ(counts.kept + counts.unmapped, 301u);
    }
  }
  // The CIGAR of the CG tag: 70000 bases of the reference from position 7.
  EXPECT_NE(expected.find("long\tc2\t+\t6\t70006\t9\n"), std::string::npos);
}

// A generated BAM of every kind of CIGAR and flag against `bedtools bamtobed`, whose BED6 (chrom,
// start, end, name, score, strand) is the hit line's fields in another order.
TEST(AlignmentReader, AgreesWithBedtoolsBamToBed) {
  if (!HaveTool("samtools") || !HaveTool("bedtools")) GTEST_SKIP() << "samtools or bedtools";
  TempDir dir;
  std::mt19937 random(7);
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  std::string sam = "@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000\n@SQ\tSN:chr3\tLN:5000\n";
  const char kOperations[] = "MIDNSHP=X";
  const int kFlags[] = {0, 16, 4, 256, 272, 2048, 2064, 1024, 512, 1, 99, 147, 83, 163};
  for (int i = 0; i < 3000; ++i) {
    const int flag = kFlags[pick(std::size(kFlags))];
    std::string cigar;
    const int operations = 1 + pick(5);
    for (int k = 0; k < operations; ++k) {
      cigar += std::to_string(1 + pick(300));
      cigar += kOperations[pick(9)];
    }
    sam += "read" + std::to_string(i) + "\t" + std::to_string(flag) + "\tchr" +
           std::to_string(1 + pick(3)) + "\t" + std::to_string(1 + pick(4000)) + "\t" +
           std::to_string(pick(256)) + "\t" + cigar + "\t*\t0\t0\t*\t*\n";
  }
  WriteFile(dir / "gen.sam", sam);
  ASSERT_TRUE(
      RunQuietly("samtools view -b -o '" + dir / "gen.bam" + "' '" + dir / "gen.sam" + "'"));
  ASSERT_TRUE(RunQuietly("bedtools bamtobed -i '" + dir / "gen.bam" + "' | awk -v OFS='\\t' " +
                         "'{ sub(/\\/[12]$/, \"\", $4); print $4, $1, $6, $2, $3, $5 }' > '" +
                         dir / "bedtools.txt" + "'"));
  const std::string expected = ReadWhole(dir / "bedtools.txt");
  for (const std::string& file : {dir / "gen.sam", dir / "gen.bam"}) {
    SCOPED_TRACE(file);
    InputText text;
    Error error;
    AlignmentCounts counts;
    ASSERT_TRUE(ReadAlignments(file, {.threads = ThreadCount(3)}, text, error, &counts))
        << ErrorMessage(error);
    EXPECT_GT(counts.kept, 2000u);
    EXPECT_EQ(text.view(), expected);
  }
}

}  // namespace
}  // namespace hitsweep
