// The text formats: each line of BED, GFF, VCF, PAF and BLAST converted to a hit, skipped, or
// refused with the field at fault; and the conversion of a whole text, in pieces or not.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "formats/bed.h"
#include "formats/convert.h"
#include "formats/input_formats.h"
#include "formats/text_format.h"

namespace hitsweep {
namespace {

// The hit-format text of a conversion, after "header LINE: TEXT\n" for a header skipped, or
// "LINE: WHAT" for its error.
std::string Outcome(bool converted_well, const TextLead& lead, const InputText& converted,
                    const Error& error) {
  // A failed conversion is reported by its error alone; whatever was converted before the fault is
  // not looked at.
  if (!converted_well) {
    // The kind is checked here because the string returned carries just the line and the words, so
    // no expected text in the tables could show a wrong kind.
    EXPECT_EQ(error.kind, ErrorKind::kInput) << error.what;
    return std::to_string(error.line) + ": " + error.what;
  }
  // Lines count from 1, so a header_line of 0 means that no header was skipped. A text of column
  // names alone gives the header part and no hits: "header 1: chrom\tstart\tend\n".
  const std::string header = lead.header_line != 0 ? "header " + std::to_string(lead.header_line) +
                                                         ": " + lead.header + "\n"
                                                   : "";
  return header + std::string(converted.view());
}

// What ConvertText makes of `text` in `format`: the hit-format text, or "LINE: WHAT". With
// `after_first`, a record came before the text.
std::string Converted(InputFormat format, std::string_view text, std::size_t pieces = 1,
                      bool lines_as_names = false, bool after_first = false) {
  InputText converted;
  Error error;
  TextLead lead;
  // The lead carries state both ways: after_first is read by the conversion and must be set before
  // it, while the header, its line and the place of the first record are read from it afterwards.
  lead.after_first = after_first;
  const bool well =
      ConvertTextInPieces(text, {format, lines_as_names}, 1, pieces, lead, converted, error);
  return Outcome(well, lead, converted, error);
}

// The same, converted over the text's own bytes.
std::string ConvertedInPlace(InputFormat format, std::string_view text, std::size_t pieces,
                             bool lines_as_names) {
  // The conversion writes over the block it is given, so it gets a copy; the caller's text stays
  // whole for the next number of pieces.
  InputText own = InputText::Copy(text);
  EXPECT_EQ(own.view(), text);
  InputText converted;
  Error error;
  TextLead lead;
  // The block is handed over by the move, so `own` must not be read after this call; the result is
  // read from `converted`.
  const bool well = ConvertTextInPlaceInPieces(std::move(own), {format, lines_as_names}, 2, pieces,
                                               lead, converted, error);
  return Outcome(well, lead, converted, error);
}

// One row of input with the result in the form that Outcome returns. A hit is six tab-separated
// fields: name, sequence, strand, start, end and value, with "." for one that is absent. The rows
// are run whole, in pieces and in place, so a new row is tested in all three ways.
struct LineCase {
  InputFormat format;
  const char* what;
  std::string input;
  std::string expected;  // the hits, or "LINE: WHAT"
};

const std::string kVcfHeader =
    "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
// The first eight of the twelve BLAST columns, with the tab that ends the eighth. A row adds the
// last four: sstart, send, the value that becomes the hit's sixth field, and one more that the hit
// leaves out.
const std::string kBlastRow = "q1\ts1\t99.5\t100\t0\t0\t1\t100\t";

// clang-format off
const LineCase kLineCases[] = {
    // BED: fields 4, 1, 6, 2, 3, 5.
    {InputFormat::kBed, "BED3", "c1\t10\t20\n", ".\tc1\t.\t10\t20\t.\n"},
    {InputFormat::kBed, "BED6", "c1\t10\t20\tn\t5\t-\n", "n\tc1\t-\t10\t20\t5\n"},
    {InputFormat::kBed, "BED12 and bedGraph columns", "c1\t0\t5\tn\t0\t+\t0\t5\t0\t1\t5,\t0,\n",
     "n\tc1\t+\t0\t5\t0\n"},
    {InputFormat::kBed, "empty name, score and strand", "c1\t1\t2\t\t\t\n", ".\tc1\t.\t1\t2\t.\n"},
    {InputFormat::kBed, "a score that is text", "c1\t1\t2\tn\tlow\t+\n", "n\tc1\t+\t1\t2\tlow\n"},
    {InputFormat::kBed, "whitespace in a name", "c1\t1\t2\ta b\vc%\n", "a%20b%0Bc%\tc1\t.\t1\t2\t.\n"},
    {InputFormat::kBed, "CRLF", "c1\t1\t2\tn\r\nc1\t3\t4\r\n", "n\tc1\t.\t1\t2\t.\n.\tc1\t.\t3\t4\t.\n"},
    {InputFormat::kBed, "no final line end", "c1\t1\t2", ".\tc1\t.\t1\t2\t.\n"},
    {InputFormat::kBed, "carriage returns alone end lines", "c1\t1\t2\tn\t0\t+\rc1\t3\t4\r\rc1\t5\t6",
     "n\tc1\t+\t1\t2\t0\n.\tc1\t.\t3\t4\t.\n.\tc1\t.\t5\t6\t.\n"},
    {InputFormat::kBed, "a line after lone carriage returns is counted", "c1\t1\t2\r\r\nc1\t3\t4\rc1\t5\tx\r",
     "4: bed field 3 (end) is 'x', expected a whole number"},
    {InputFormat::kBed, "track, browser, comments, blank lines skipped",
     "track name=a\nbrowser position c1\n# c\n\n  \t\nc1\t1\t2\n", ".\tc1\t.\t1\t2\t.\n"},
    {InputFormat::kBed, "a first line of column names, as pandas writes them, skipped",
     "chrom\tstart\tend\nc1\t1\t2\n", "header 1: chrom\tstart\tend\n.\tc1\t.\t1\t2\t.\n"},
    {InputFormat::kBed, "column names after comments, track lines and blank lines",
     "#c\ntrack x\n\nchrom\tchromStart\tchromEnd\tname\r\nc1\t1\t2\n",
     "header 4: chrom\tchromStart\tchromEnd\tname\n.\tc1\t.\t1\t2\t.\n"},
    {InputFormat::kBed, "column names alone", "chrom\tstart\tend", "header 1: chrom\tstart\tend\n"},
    {InputFormat::kBed, "a second line of column names is malformed",
     "chrom\tstart\tend\n# c\nchrom\tstart\tend\nc1\t1\t2\n",
     "3: bed field 2 (start) is 'start', expected a whole number"},
    {InputFormat::kBed, "column names after a record are malformed",
     "c1\t1\t2\nc1\t3\t4\nchrom\tstart\tend\n", "3: bed field 2 (start) is 'start', expected a whole number"},
    {InputFormat::kBed, "a start that is a number: a record at fault, not column names",
     "chrom\t1\tend\nc1\t1\t2\n", "1: bed field 3 (end) is 'end', expected a whole number"},
    {InputFormat::kBed, "a chrom named like a header word is read", "tracks\t1\t2\n",
     ".\ttracks\t.\t1\t2\t.\n"},
    {InputFormat::kBed, "start equal to end", "c1\t5\t5\n", ".\tc1\t.\t5\t5\t.\n"},
    {InputFormat::kBed, "too few fields", "c1\t1\t2\nc1 1 2\n",
     "2: bed line has 1 field, expected at least 3 (tab-separated)"},
    {InputFormat::kBed, "empty chrom", "\t1\t2\n", "1: bed field 1 (chrom) is '', expected a name"},
    {InputFormat::kBed, "start not a number", "c1\t1\t2\nc1\t2\t3\nc1\tabc\t5\n",
     "3: bed field 2 (start) is 'abc', expected a whole number"},
    {InputFormat::kBed, "negative start", "c1\t-1\t5\n",
     "1: bed field 2 (start) is '-1', expected a whole number"},
    {InputFormat::kBed, "end not a number", "c1\t1\t2.5\n",
     "1: bed field 3 (end) is '2.5', expected a whole number"},
    {InputFormat::kBed, "end before start", "c1\t10\t5\n",
     "1: bed field 3 (end) is '5', expected a whole number no less than the start, 10"},
    {InputFormat::kBed, "start past 2^64", "c1\t18446744073709551616\t5\n",
     "1: bed field 2 (start) '18446744073709551616' is larger than 18446744073709551615"},
    {InputFormat::kBed, "end past 2^64, with zeros in front", "c1\t5\t0018446744073709551616\n",
     "1: bed field 3 (end) '0018446744073709551616' is larger than 18446744073709551615"},
    {InputFormat::kBed, "2^64 - 1 is read", "c1\t18446744073709551615\t18446744073709551615\n",
     ".\tc1\t.\t18446744073709551615\t18446744073709551615\t.\n"},
    {InputFormat::kBed, "a line after CRLF lines is counted", "c1\t1\t2\r\n\r\nc1\tx\t2\r\n",
     "3: bed field 2 (start) is 'x', expected a whole number"},

    // GFF: ID or gene_id, 1, 7, 4 - 1, 5, 6.
    {InputFormat::kGff, "GFF3 with an ID",
     "##gff-version 3\nc1\tsrc\tgene\t100\t200\t.\t+\t.\tID=g1;Name=x\n", "g1\tc1\t+\t99\t200\t.\n"},
    {InputFormat::kGff, "ID not first", "c1\ts\tmRNA\t1\t2\t0.5\t-\t.\tParent=g1; ID=t1\n",
     "t1\tc1\t-\t0\t2\t0.5\n"},
    {InputFormat::kGff, "GTF gene_id", "c1\ts\texon\t5\t9\t.\t-\t0\tgene_id \"G 1\"; transcript_id \"T\";\n",
     "G%201\tc1\t-\t4\t9\t.\n"},
    {InputFormat::kGff, "no name, eight columns", "c1\ts\tx\t1\t1\t3\t.\t.\n", ".\tc1\t.\t0\t1\t3\n"},
    {InputFormat::kGff, "##FASTA ends the features",
     "c1\ts\tx\t1\t2\t.\t+\t.\tID=a\n###\n##FASTA\n>c1\nACGT\n", "a\tc1\t+\t0\t2\t.\n"},
    {InputFormat::kGff, "carriage returns alone end lines, the header's too",
     "##gff-version 3\rc1\ts\tx\t1\t2\t.\t+\t.\tID=a\rc1\ts\tx\t5\t9\t.\t-\t.\tID=b\r##FASTA\r>c1\r",
     "a\tc1\t+\t0\t2\t.\nb\tc1\t-\t4\t9\t.\n"},
    {InputFormat::kGff, "a genome browser's lines skipped", "browser position c1:1-9\ntrack name=g\n"
     "c1\ts\tx\t1\t2\t.\t+\t.\tID=a\n", "a\tc1\t+\t0\t2\t.\n"},
    {InputFormat::kGff, "too few fields", "c1\ts\tx\t1\t2\t.\t+\n",
     "1: gff line has 7 fields, expected at least 8 (tab-separated)"},
    {InputFormat::kGff, "start 0", "c1\ts\tx\t0\t2\t.\t+\t.\n",
     "1: gff field 4 (start) is '0', expected a whole number from 1"},
    {InputFormat::kGff, "end before start", "c1\ts\tx\t10\t8\t.\t+\t.\n",
     "1: gff field 5 (end) is '8', expected a whole number no less than start - 1, 9"},
    {InputFormat::kGff, "end past 2^64", "c1\ts\tx\t1\t18446744073709551616\t.\t+\t.\n",
     "1: gff field 5 (end) '18446744073709551616' is larger than 18446744073709551615"},
    {InputFormat::kGff, "empty seqid", "\ts\tx\t1\t2\t.\t+\t.\n",
     "1: gff field 1 (seqid) is '', expected a name"},

    // VCF: ID, CHROM, ".", POS - 1, the end (the REF's, or a symbolic ALT's from INFO), QUAL.
    {InputFormat::kVcf, "SNV", kVcfHeader + "c1\t100\trs1\tA\tG\t50\tPASS\t.\n", "rs1\tc1\t.\t99\t100\t50\n"},
    {InputFormat::kVcf, "carriage returns alone end lines",
     "##fileformat=VCFv4.2\r#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\rc1\t100\trs1\tA\tG\t50\tPASS\t.\r"
     "c1\t200\trs2\tAC\tG\t.\tPASS\t.\r", "rs1\tc1\t.\t99\t100\t50\nrs2\tc1\t.\t199\t201\t.\n"},
    {InputFormat::kVcf, "a genome browser's lines skipped", "track type=vcfTabix\nbrowser hide all\n" + kVcfHeader +
     "c1\t100\trs1\tA\tG\t50\tPASS\t.\n", "rs1\tc1\t.\t99\t100\t50\n"},
    {InputFormat::kVcf, "deletion: the REF's length", "c1\t100\t.\tACG\tA\t.\tPASS\tEND=500\n",
     ".\tc1\t.\t99\t102\t.\n"},
    {InputFormat::kVcf, "symbolic with END", "c1\t200\tsv\tA\t<DEL>\t9\tPASS\tSVTYPE=DEL;END=300\n",
     "sv\tc1\t.\t199\t300\t9\n"},
    {InputFormat::kVcf, "symbolic with SVLEN", "c1\t100\t.\tA\t<DUP>\t.\tPASS\tSVLEN=50,7\n",
     ".\tc1\t.\t99\t149\t.\n"},
    {InputFormat::kVcf, "symbolic with a negative SVLEN", "c1\t100\t.\tA\t<DEL>\t.\tPASS\tSVLEN=-50\n",
     ".\tc1\t.\t99\t149\t.\n"},
    {InputFormat::kVcf, "symbolic with SVLEN before END: END",
     "c1\t100\t.\tA\t<DEL>\t.\tPASS\tSVLEN=-50;END=150\n", ".\tc1\t.\t99\t150\t.\n"},
    {InputFormat::kVcf, "symbolic insertion", "c1\t600\t.\tA\t<INS>\t.\tPASS\tXEND=4\n",
     ".\tc1\t.\t599\t599\t.\n"},
    {InputFormat::kVcf, "too few fields", "c1\t100\t.\tA\tG\t.\tPASS\n",
     "1: vcf line has 7 fields, expected at least 8 (tab-separated)"},
    {InputFormat::kVcf, "POS 0", "c1\t0\t.\tA\tG\t.\tPASS\t.\n",
     "1: vcf field 2 (POS) is '0', expected a whole number from 1"},
    {InputFormat::kVcf, "empty REF", "c1\t5\t.\t\tG\t.\tPASS\t.\n",
     "1: vcf field 4 (REF) is '', expected bases"},
    {InputFormat::kVcf, "REF of ambiguity codes, in lower case", "c1\t5\t.\tMr\tA\t.\tPASS\t.\n",
     ".\tc1\t.\t4\t6\t.\n"},
    {InputFormat::kVcf, "a BED12 line: its name is no REF",
     "chr1\t10\t100\tgene1\t0\t+\t10\t100\t0\t2\t10,20,\t0,70,\n",
     "1: vcf field 4 (REF) is 'gene1', expected bases"},
    {InputFormat::kVcf, "a BED12 line named like bases: its score is no ALT",
     "chr1\t10\t100\tCAT\t960\t+\t10\t100\t0\t2\t10,20,\t0,70,\n",
     "1: vcf field 5 (ALT) is '960', expected alleles"},
    {InputFormat::kVcf, "END not a number", "c1\t5\t.\tA\t<DEL>\t.\tPASS\tEND=x\n",
     "1: vcf field 8 (INFO) END is 'x', expected a whole number no less than POS - 1, 4"},
    {InputFormat::kVcf, "END before POS", "c1\t50\t.\tA\t<DEL>\t.\tPASS\tEND=10\n",
     "1: vcf field 8 (INFO) END is '10', expected a whole number no less than POS - 1, 49"},
    {InputFormat::kVcf, "POS past 2^64", "c1\t18446744073709551616\t.\tA\tG\t.\tPASS\t.\n",
     "1: vcf field 2 (POS) '18446744073709551616' is larger than 18446744073709551615"},
    {InputFormat::kVcf, "END past 2^64", "c1\t5\t.\tA\t<DEL>\t.\tPASS\tEND=18446744073709551616\n",
     "1: vcf field 8 (INFO) END '18446744073709551616' is larger than 18446744073709551615"},
    {InputFormat::kVcf, "SVLEN past 2^64", "c1\t5\t.\tA\t<DEL>\t.\tPASS\tSVLEN=-18446744073709551616\n",
     "1: vcf field 8 (INFO) SVLEN '-18446744073709551616' is larger than 18446744073709551615"},
    {InputFormat::kVcf, "SVLEN that takes the end past 2^64 - 1",
     "c1\t5\t.\tA\t<DUP>\t.\tPASS\tSVLEN=18446744073709551615\n",
     "1: vcf field 8 (INFO) SVLEN is '18446744073709551615', expected a length that ends the variant by 18446744073709551615"},
    {InputFormat::kVcf, "SVLEN not a number", "c1\t5\t.\tA\t<DUP>\t.\tPASS\tSVLEN=.\n",
     "1: vcf field 8 (INFO) SVLEN is '.', expected a whole number"},

    // PAF: 1, 6, 5, 8, 9, 12.
    {InputFormat::kPaf, "a mapping with tags", "q\t1000\t0\t900\t-\tt\t5000\t100\t1000\t800\t900\t60\ttp:A:P\n",
     "q\tt\t-\t100\t1000\t60\n"},
    {InputFormat::kPaf, "carriage returns alone end lines",
     "q\t1\t0\t1\t+\tt\t50\t1\t5\t1\t1\t0\rr\t1\t0\t1\t-\tt\t50\t3\t9\t1\t1\t7\r",
     "q\tt\t+\t1\t5\t0\nr\tt\t-\t3\t9\t7\n"},
    {InputFormat::kPaf, "a genome browser's lines skipped", "track name=p\nbrowser\n"
     "q\t1\t0\t1\t+\tt\t50\t1\t5\t1\t1\t0\n", "q\tt\t+\t1\t5\t0\n"},
    {InputFormat::kPaf, "too few fields", "q\t1000\t0\t900\t-\tt\t5000\t100\t1000\t800\t900\n",
     "1: paf line has 11 fields, expected at least 12 (tab-separated)"},
    {InputFormat::kPaf, "target end before start", "q\t1\t0\t1\t+\tt\t50\t10\t5\t1\t1\t0\n",
     "1: paf field 9 (target end) is '5', expected a whole number no less than the target start, 10"},
    {InputFormat::kPaf, "target end past 2^64", "q\t1\t0\t1\t+\tt\t50\t10\t18446744073709551616\t1\t1\t0\n",
     "1: paf field 9 (target end) '18446744073709551616' is larger than 18446744073709551615"},
    {InputFormat::kPaf, "target start not a number", "q\t1\t0\t1\t+\tt\t50\t*\t5\t1\t1\t0\n",
     "1: paf field 8 (target start) is '*', expected a whole number"},

    // BLAST: 1, 2, the strand of 9 and 10, min - 1, max, 11.
    {InputFormat::kBlast, "plus strand", kBlastRow + "200\t300\t1e-50\t180\n", "q1\ts1\t+\t199\t300\t1e-50\n"},
    {InputFormat::kBlast, "minus strand swapped", kBlastRow + "300\t200\t2.5e-10\t180\n",
     "q1\ts1\t-\t199\t300\t2.5e-10\n"},
    {InputFormat::kBlast, "-outfmt 7 comments", "# BLASTN 2.12.0+\n# Query: q1\n# 1 hits found\n" + kBlastRow +
     "5\t5\t0.0\t9\n# BLAST processed 1 queries\n", "q1\ts1\t+\t4\t5\t0.0\n"},
    {InputFormat::kBlast, "-outfmt 7 with carriage returns alone", "# BLASTN 2.12.0+\r# 1 hits found\r" +
     kBlastRow + "5\t9\t0.0\t9\r# BLAST processed 1 queries\r", "q1\ts1\t+\t4\t9\t0.0\n"},
    {InputFormat::kBlast, "a genome browser's lines skipped", "browser position s1\ntrack name=b\n" + kBlastRow +
     "5\t9\t0.0\t9\n", "q1\ts1\t+\t4\t9\t0.0\n"},
    {InputFormat::kBlast, "too few fields", "q1\ts1\t99\t100\t0\t0\t1\t100\t5\t6\t1e-5\n",
     "1: blast line has 11 fields, expected at least 12 (tab-separated)"},
    {InputFormat::kBlast, "sstart 0", kBlastRow + "0\t6\t1\t1\n",
     "1: blast field 9 (sstart) is '0', expected a whole number from 1"},
    {InputFormat::kBlast, "sstart past 2^64", kBlastRow + "99999999999999999999\t6\t1\t1\n",
     "1: blast field 9 (sstart) '99999999999999999999' is larger than 18446744073709551615"},
    {InputFormat::kBlast, "send not a number", kBlastRow + "5\t6e2\t1\t1\n",
     "1: blast field 10 (send) is '6e2', expected a whole number"},
};
// clang-format on

TEST(ConvertText, EachFormatsLines) {
  // Formats that count from 1 lose 1 from the start and keep the end: GFF 100 to 200 becomes 99 to
  // 200. A VCF record at 100 with REF ACG ends at 99 + 3 = 102; with a symbolic ALT and SVLEN=50,7
  // the first length counts, 99 + 50 = 149, and an END in INFO wins over SVLEN. BLAST 300 to 200
  // is a minus strand hit from 199 to 300.
  for (const LineCase& c : kLineCases) {
    EXPECT_EQ(Converted(c.format, c.input), c.expected)
        << InputFormatName(c.format) << ": " << c.what;
  }
}

// Where the text is cut must not show in the result: a line across a cut is converted once, a CRLF
// split by one still ends a single line, and the line of an error counts the lines of the pieces
// before it.
TEST(ConvertText, TheSameInAnyNumberOfPieces) {
  for (const LineCase& c : kLineCases) {
    // 64 is more than the bytes of the shortest rows, such as the 6 of "c1\t1\t2", so there are
    // also more pieces than lines to share out.
    for (const std::size_t pieces : {2, 3, 7, 64}) {
      EXPECT_EQ(Converted(c.format, c.input, pieces), c.expected)
          << InputFormatName(c.format) << ": " << c.what << ", " << pieces << " pieces";
    }
  }
  // The first malformed line in text order, and nothing read past ##FASTA whatever the pieces.
  const std::string gff = "c\ts\tx\t1\t2\t.\t+\t.\n" + std::string(40, '#') +
                          "\nc\ts\tx\t5\t2\t.\t+\t.\nbad\n##FASTA\n" + std::string(100, 'A') + "\n";
  for (const std::size_t pieces : {1, 2, 5, 40}) {
    // The start, 5, becomes 4 when counted from 0, and that is the number the message gives as the
    // least end; the end given is 2.
    EXPECT_EQ(Converted(InputFormat::kGff, gff, pieces),
              "3: gff field 5 (end) is '2', expected a whole number no less than start - 1, 4");
  }
}

// A part of an input after its first record (a later chunk) has no header: its column names are
// malformed, in any piece. Where a part's first record or header begins is told, for the parts
// after it.
TEST(ConvertText, NoHeaderAfterTheInputsFirstRecord) {
  const std::string text = "# c\nchrom\tstart\tend\nc1\t1\t2\n";
  for (const std::size_t pieces : {1, 2, 3, 7}) {
    SCOPED_TRACE(testing::Message() << pieces << " pieces");
    EXPECT_EQ(Converted(InputFormat::kBed, text, pieces, false, true),
              "2: bed field 2 (start) is 'start', expected a whole number");
    // Gives the byte offset at which the part's first record or header begins. The parts it is
    // called with must all convert, so the text with column names is passed with after_first
    // false.
    const auto first = [&](std::string_view part, bool after_first) {
      TextLead lead;
      lead.after_first = after_first;
      InputText converted;
      Error error;
      EXPECT_TRUE(
          ConvertTextInPieces(part, {InputFormat::kBed, false}, 1, pieces, lead, converted, error));
      return lead.first;
    };
    // The offset does not depend on what came before the part: "#\n\n" is 3 bytes, so the record
    // begins at byte 3.
    for (const bool after_first : {false, true}) {
      EXPECT_EQ(first("#\n\nc1\t1\t2\n", after_first), 3);
      // Comments and blank lines hold neither a record nor a header, which SIZE_MAX tells; 0 could
      // not, as it is the offset of a record at the very start.
      EXPECT_EQ(first("# c\n\n#\n", after_first), SIZE_MAX);
    }
    // A header counts as a beginning just as a record does: byte 4 is where the column names
    // start, after the 4 bytes of "# c\n", not where the record after them starts.
    EXPECT_EQ(first(text, false), 4);
  }
}

// A text that is a part of its input names its input and counts its lines there, in any number
// of pieces, converted beside its bytes or over them.
TEST(ConvertText, ErrorsNameTheirInputAndItsLine) {
  // The fault is on the text's second line, so with more than one piece it may fall to a piece
  // other than the first.
  const std::string text = "c1\t1\t2\nc1\tx\t2\n";
  const TextPlace place{"in.bed", 10};
  for (const std::size_t pieces : {1, 2, 5}) {
    SCOPED_TRACE(testing::Message() << pieces << " pieces");
    for (const bool in_place : {false, true}) {
      TextLead lead;
      InputText converted;
      Error error;
      // The in-place call gets a fresh copy on each turn, since it writes over its block and the
      // same text is converted again in the next turn.
      const bool well =
          in_place ? ConvertTextInPlaceInPieces(InputText::Copy(text), {InputFormat::kBed, false},
                                                2, pieces, lead, converted, error, place)
                   : ConvertTextInPieces(text, {InputFormat::kBed, false}, 1, pieces, lead,
                                         converted, error, place);
      // Stops the test here on success, when there would be no error whose message could be
      // compared.
      ASSERT_FALSE(well);
      EXPECT_EQ(ErrorMessage(error),
                "hitsweep: in.bed:12: bed field 2 (start) is 'x', expected a whole number");
    }
  }
}

// The whole line becomes the hit's name, in a form that can be undone. For that the percent sign
// must be escaped as well as whitespace: the literal %20 in this line is written %2520, while a
// real space is written %20, so that decoding can tell them apart.
TEST(ConvertText, LinesAsNamesGiveBackEachLine) {
  const std::string line = "c1\t1\t2\tname with % and %20\t.\t+";
  // The CRLF is added here and not to `line`, so the comparison with the decoded name also shows
  // that the line end is no part of the name.
  const std::string converted = Converted(InputFormat::kBed, line + "\r\n", 1, true);
  // Tabs of the line are encoded within the name, so the first tab of the record is the one that
  // ends its name.
  const std::string name = converted.substr(0, converted.find('\t'));
  // A raw space or tab left in the name would be taken for the end of the field by a reader of
  // hits.
  EXPECT_EQ(name.find_first_of(" \t"), std::string::npos);
  std::string decoded;
  DecodeWord(name, decoded);
  EXPECT_EQ(decoded, line);
  // The other five fields are still those of the BED line: the sequence c1, strand +, 1 to 2, and
  // the score, which is "." in the line itself.
  EXPECT_EQ(converted.substr(name.size()), "\tc1\t+\t1\t2\t.\n");
}

// Texts whose records are longer than their lines, shorter, or both in turn, so that pieces
// convert in place throughout, spill partway or from the start, and move down or are copied.
std::string Repeated(const std::string& line, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}
// The record holds the same six fields in another order, so it is as long as its line: 24 bytes
// with the line feed.
const std::string kBed6 = "chr1\t100\t200\tname\t0.5\t+\n";
// The record adds three "." and three tabs for the absent fields, so 13 bytes of line become 19,
// and writing over the text soon catches up with what is still to be read.
const std::string kBed3 = "chr1\t100\t200\n";
// The record drops the last six columns, so 41 bytes of line become 17, which leaves room for
// longer records that come later.
const std::string kBed12 = "chr2\t5\t900\tn\t0\t-\t5\t900\t0\t2\t10,20,\t0,870,\n";

// There is no expected text here: the test converts the same input into a separate block and
// compares with that.
struct InPlaceCase {
  InputFormat format;
  const char* what;
  std::string input;
};
const InPlaceCase kInPlaceCases[] = {
    {InputFormat::kBed, "BED6", Repeated(kBed6, 40)},
    {InputFormat::kBed, "BED3, every record longer", Repeated(kBed3, 40)},
    {InputFormat::kBed, "BED12, every record shorter", Repeated(kBed12, 40)},
    {InputFormat::kBed, "BED6 then BED3", Repeated(kBed6, 20) + Repeated(kBed3, 20)},
    {InputFormat::kBed, "BED3 then BED12", Repeated(kBed3, 20) + Repeated(kBed12, 20)},
    {InputFormat::kBed, "alternating", Repeated(kBed3 + kBed12 + kBed6, 15)},
    {InputFormat::kBed, "names needing %XX", Repeated("c\t1\t2\ta name with\vspaces\t1\t+\n", 30)},
    {InputFormat::kBed, "CRLF", Repeated("chr1\t1\t2\tn\t1\t+\r\n", 30)},
    {InputFormat::kBed, "carriage returns alone", Repeated("chr1\t1\t2\tn\t1\t+\r", 30)},
    {InputFormat::kBed, "every line end in turn",
     Repeated("chr1\t1\t2\tn\t1\t+\rc\t5\t6\r\nc\t7\t8\n\r\r\n", 12)},
    {InputFormat::kBed, "no line feed at the end", Repeated(kBed6, 10) + "chr1\t1\t2\tn\t1\t+"},
    {InputFormat::kBed, "BED3 without a line feed at the end", Repeated(kBed6, 10) + "c\t1\t2"},
    {InputFormat::kBed, "a record exactly its line's length", Repeated(".\tchr1\t.\t1\t2\t.\n", 5)},
    {InputFormat::kBed, "headers and comments",
     "track x\n#c\n" + Repeated(kBed6 + "browser y\n\n", 20)},
    {InputFormat::kBed, "malformed after spilled pieces",
     Repeated(kBed3, 30) + "c\tx\t1\n" + kBed6},
    {InputFormat::kBed, "malformed after pieces in place",
     Repeated(kBed6, 30) + "c\t9\t1\n" + kBed3},
    {InputFormat::kBed, "empty", ""},
    {InputFormat::kBed, "nothing but comments", Repeated("# c\n", 20)},
    {InputFormat::kGff, "GFF up to ##FASTA",
     Repeated("c\ts\tgene\t1\t20\t.\t+\t.\tID=g1;Name=x\n", 20) + "##FASTA\n>x\nACGT\n"},
    {InputFormat::kVcf, "VCF", kVcfHeader + Repeated("c1\t5\trs1\tA\tG\t50\tPASS\tDP=3\n", 20)},
    {InputFormat::kPaf, "PAF",
     Repeated("q\t1000\t0\t900\t-\tt\t5000\t100\t1000\t800\t900\t60\ttp:A:P\n", 20)},
    {InputFormat::kBlast, "BLAST", Repeated(kBlastRow + "300\t200\t2.5e-10\t180\n", 20)},
};

// The fast path against the plain one: the same text, or the same error, for any pieces.
TEST(ConvertText, InPlaceGivesWhatASeparateBlockGives) {
  std::vector<InPlaceCase> cases(std::begin(kInPlaceCases), std::end(kInPlaceCases));
  // The rows of the line table join for their inputs alone; their expected texts are left out
  // because the results with lines as names would differ from them.
  for (const LineCase& c : kLineCases) cases.push_back({c.format, c.what, c.input});
  for (const InPlaceCase& c : cases) {
    // With lines as names, a record holds its whole encoded line and five more fields, so it is
    // longer than its line in any format. This puts even the rows whose records otherwise fit
    // under pressure for room.
    for (const bool lines_as_names : {false, true}) {
      // One piece into a separate block is the plain path, which EachFormatsLines checks against
      // texts written by hand.
      const std::string expected = Converted(c.format, c.input, 1, lines_as_names);
      // One piece is included, as converting over the text's own bytes differs from the plain path
      // even without a cut.
      for (const std::size_t pieces : {1, 2, 3, 7, 64}) {
        EXPECT_EQ(ConvertedInPlace(c.format, c.input, pieces, lines_as_names), expected)
            << InputFormatName(c.format) << ": " << c.what << ", " << pieces << " pieces"
            << (lines_as_names ? ", lines as names" : "");
      }
    }
  }
}

// The word scans against byte loops written from the definitions: each special byte at every
// place of texts from 1 to 20 bytes, so that every word, and every overlap of the last, is hit.
std::string ReferenceEncoding(std::string_view text, bool escape_percent) {
  // An empty word is written as ".", since an empty field between two tabs would be lost to a
  // reader that splits at runs of whitespace.
  if (text.empty()) return ".";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The range from \t to \r is the bytes 9 to 13: tab, line feed, vertical tab, form feed and
    // carriage return. With the space these are the bytes that would break a field. The percent
    // sign is escaped on request, for text that must decode to itself.
    if (byte == ' ' || (byte >= '\t' && byte <= '\r') || (escape_percent && c == '%')) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // The high four bits give the first digit and the low four the second: \v is 11, so 0 and B,
      // written %0B. The byte must be unsigned here, or one above 127 could give a negative index.
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      out += c;
    }
  }
  return out;
}

// A line with n tabs gives n + 1 fields, empty ones included: "a\t\tb" is "a", "" and "b", and an
// empty line is one empty field. The views point into `line`, which must outlive them.
std::vector<std::string_view> ReferenceSplit(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    // With no tab left, npos as the length takes the rest of the line; otherwise the length stops
    // just before the tab.
    fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
    if (tab == std::string_view::npos) return fields;
    from = tab + 1;
  }
}

TEST(WordScans, AgreeWithByteLoopsAtEveryPlace) {
  for (std::size_t size = 1; size <= 20; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      // Besides the bytes that are escaped, the list has some that are near misses for arithmetic
      // on whole words: \x01 lies below the whitespace range, ! is one above the space, and \x80
      // has the high bit set.
      for (const char special : {' ', '\t', '\r', '\v', '%', '\x01', '\x80', '!'}) {
        std::string text(size, 'a');
        text[at] = special;
        const std::string copy = text;  // its own block, so that a read past it is caught
        for (const bool escape_percent : {false, true}) {
          // The size asked for does not depend on escape_percent, so it has to be enough for
          // either setting. The string is then cut to the end that EncodeWord returns.
          std::string encoded(EncodedSize(copy), '\0');
          encoded.resize(static_cast<std::size_t>(EncodeWord(copy, escape_percent, encoded.data()) -
                                                  encoded.data()));
          EXPECT_EQ(encoded, ReferenceEncoding(copy, escape_percent))
              << size << " " << at << " " << int{special};
        }
        std::string tabbed = copy;
        // Tabs go to every third byte from `at` on, which gives several fields in one word: with
        // 20 bytes and `at` 0 they are at 0, 3, 6 and so on to 18, 7 tabs and so 8 fields, the
        // first of them empty.
        for (std::size_t i = at; i < tabbed.size(); i += 3) tabbed[i] = '\t';
        const TabFields fields = SplitTabs(tabbed);
        const std::vector<std::string_view> expected = ReferenceSplit(tabbed);
        // A wrong count ends the test here, before the loop uses it to reach into both lists.
        ASSERT_EQ(fields.count, expected.size()) << tabbed;
        // Fields are numbered from 1, as in the error messages, and the vector from 0, hence n -
        // 1. The loop stops at kMostFields even when the line has more fields.
        for (std::size_t n = 1; n <= std::min(expected.size(), TabFields::kMostFields); ++n) {
          EXPECT_EQ(fields(n), expected[n - 1]) << tabbed << " field " << n;
        }
      }
    }
  }
}

// The record that ReadBedLine's fields give, written from the definition of a hit line.
std::string ReferenceBedRecord(std::string_view line) {
  TextRecord record;
  std::string problem;
  // The text returned for a refused line cannot equal a record, so a quick path that takes a line
  // the reader refuses fails the comparison.
  if (ReadBedLine(line, record, problem) != LineKind::kRecord) return "not a record: " + problem;
  // Start and end are written from the numbers read, not from the line's own digits, so leading
  // zeros vanish. Percent signs stay as they are, because the name is a plain field and not a
  // whole line to be decoded.
  return ReferenceEncoding(record.name, false) + "\t" + ReferenceEncoding(record.sequence, false) +
         "\t" + ReferenceEncoding(record.orientation, false) + "\t" + std::to_string(record.start) +
         "\t" + std::to_string(record.end) + "\t" + ReferenceEncoding(record.value, false) + "\n";
}

// False in `quick` says that the quick path declines the line, not that the line is malformed:
// "c\t05\t9" and a name with a space are good BED, but their records are no mere copy of the
// fields. Numbers of 19 digits are taken because they fit in 64 bits whatever their digits; those
// of 20 digits may not.
struct QuickBedCase {
  const char* line;
  bool quick;  // the quick path takes it
};
// clang-format off
const QuickBedCase kQuickBedCases[] = {
    {"chr1\t100\t200\tname\t0.5\t+", true},
    {"chr1\t100\t200", true},
    {"chr1\t100\t200\tn", true},
    {"chr1\t100\t200\tn\t7", true},
    {"chr1\t100\t200\t\t\t", true},
    {"chr2\t5\t900\tn\t0\t-\t5\t900\t0\t2\t10,20,\t0,870,", true},
    {"chr2\t5\t900\tn\t0\t-\tafter the sixth field anything goes", true},
    {"c\t0\t0\ta_long_name_of_more_than_sixteen_bytes\t1\t.", true},
    {"c\t1234567890123456789\t1234567890123456789", true},
    {"c\t12345678901234567\t99999999999999999\tn", true},
    {"c\t5\t5", true},
    {"c\t5\t4", false},                        // an end below its start
    {"c\t05\t9", false},                       // a leading zero
    {"c\t5\t09\tn\t1\t+", false},
    {"c\t12345678901234567890\t12345678901234567891", false},  // 20 digits
    {"c\t1x\t9", false},
    {"c\t\t9", false},
    {"\t1\t9", false},                         // an empty chrom
    {"c\t1", false},
    {"c", false},
    {"", false},
    {"c\t1\t9\ta name\t1\t+", false},          // a space in a field written
    {"c\t1\t9\tn\t1\t+\r", false},
    {" c\t1\t9", false},
    {"track name=x", false},
    {"browser position chr1", false},
    {"tig1\t1\t9", false},                     // left to the reader for the 't'
    {"#c\t1\t9", false},
};
// clang-format on

// The quick path of BED against ReadBedLine's: the same record for every line it takes, with
// the line alone in its block and with more text after it.
TEST(WritePlainBedRecord, GivesTheReadersRecord) {
  for (const QuickBedCase& c : kQuickBedCases) {
    const std::string alone = c.line;
    // The text after the line is itself good BED, so a read past the line's end would put wrong
    // bytes in the record instead of going unnoticed.
    const std::string followed = alone + "\nchr9\t1\t2\tnext line, not read\n";
    for (const std::string* text : {&alone, &followed}) {
      // The view covers the line alone in both cases, without the line feed, and points into a
      // string that outlives it.
      const std::string_view line = std::string_view(*text).substr(0, alone.size());
      // The room must be asked for before writing, as WritePlainBedRecord gets a bare pointer and
      // no size.
      std::string out(MostPlainBedBytes(line), '\0');
      // Null means that the line is left to the full reader; otherwise this is the end of the
      // record just written.
      const char* const end = WritePlainBedRecord(line, out.data());
      EXPECT_EQ(end != nullptr, c.quick) << c.line;
      // A declined line has no record to compare, and what the buffer then holds does not matter.
      if (end == nullptr) continue;
      // c_str() is used and not data(), because both ends of the range must have the same type,
      // const char*.
      EXPECT_EQ(std::string(out.c_str(), end), ReferenceBedRecord(line)) << c.line;
    }
  }
}

// Every row of the table is read back by its name, and a format of converted text has the reader
// its conversion calls, the others none.
TEST(InputFormatRows, EachReadByItsNameWithItsReader) {
  for (const InputFormatRow& row : InputFormatRows()) {
    SCOPED_TRACE(std::string(row.name));
    // The hits row would match this starting value even if nothing were read, so the result of
    // ReadInputFormat is checked as well.
    InputFormat format = InputFormat::kHits;
    EXPECT_TRUE(ReadInputFormat(row.name, format));
    EXPECT_EQ(format, row.format);
    // Compares addresses, not contents: RowOf must refer to the row in this same table and not to
    // a copy of it.
    EXPECT_EQ(&RowOf(row.format), &row);
    // Checked in both directions: a format of converted text without a reader fails, and so does a
    // reader on a format that is not converted.
    EXPECT_EQ(row.reader != nullptr, KindOf(row.format) == InputKind::kConvertedText);
    // Closed bounds belong to hit text and to no other kind; a new row that breaks this pairing
    // fails here.
    EXPECT_EQ(row.bounds == Bounds::kClosed, KindOf(row.format) == InputKind::kHitText);
  }
  // The names follow the order of the rows, so adding or moving a row changes this text.
  EXPECT_EQ(InputFormatNames(), "hits, bed, gff, vcf, paf, blast or sam");
}

TEST(ReadInputFormat, NamesOfEveryFormat) {
  for (const char* name : {"hits", "bed", "gff", "vcf", "paf", "blast", "sam"}) {
    InputFormat format = InputFormat::kHits;
    EXPECT_TRUE(ReadInputFormat(name, format)) << name;
    // The name must lead back to itself, so two names that gave the same format would fail for one
    // of them.
    EXPECT_EQ(InputFormatName(format), name);
  }
  InputFormat format = InputFormat::kHits;
  // A name must match exactly: upper case, a space at the end and the empty string are refused. So
  // is bam, although the hint for a BAM file names an option, which is -i sam.
  for (const char* name : {"", "BED", "gtf", "bam", "bed "}) {
    EXPECT_FALSE(ReadInputFormat(name, format)) << name;
  }
}

TEST(FormatHint, NamesTheOptionThatReadsTheFile) {
  struct HintCase {
    std::string text;
    std::uint64_t line;
    std::string hint;
  };
  // The hint comes from a mark at the very start of the text, such as ##gff-version or @HD. Plain
  // BED and PAF lines get none here; LineHint names those from the refused line. The BAM text is
  // built with its length, 6, because it holds null bytes that would otherwise end it.
  const HintCase cases[] = {
      // Lines of a format are not looked at: a run reading in chunks would not see the same ones.
      {"c1\t10\t20\tn\t0\t+\n", 1, ""},
      {"##gff-version 3\n", 1, " (it looks like GFF: read it with -i gff)"},
      {"##fileformat=VCFv4.2\n", 1, " (it looks like VCF: read it with -i vcf)"},
      {"q\t100\t0\t90\t+\tt\t500\t10\t100\t80\t90\t60\n", 1, ""},
      {"@HD\tVN:1.6\n", 1, " (it looks like SAM: read it with -i sam)"},
      {std::string("BAM\1\0\0", 6), 1, " (it looks like BAM: read it with -i sam)"},
      {"a s + 1 2 x\n", 1, ""},
      {"c1 10 20\n", 1, ""},
  };
  for (const HintCase& c : cases) EXPECT_EQ(FormatHint(c.text), c.hint) << c.text;
}

// Each line that -i reads names its format; where a line fits several, the first of PAF, BLAST,
// GFF, VCF and BED names it.
TEST(LineHint, NamesTheFormatOfARefusedLine) {
  // The hints begin with a space and stand in parentheses, so that they can be added straight to
  // the end of a message; when nothing fits, the hint is empty and the message is left as it was.
  const std::string bed = " (it looks like BED: read it with -i bed)";
  const std::string gff = " (it looks like GFF: read it with -i gff)";
  const std::string vcf = " (it looks like VCF: read it with -i vcf)";
  const std::string paf = " (it looks like PAF: read it with -i paf)";
  const std::string blast = " (it looks like BLAST tabular: read it with -i blast)";
  // A line must fit the whole of a format to be named: a GFF strand of x or a REF of XY gives no
  // hint. PAF may have tags after its twelve columns, while a thirteenth column rules out BLAST.
  // "1\t2\t3\t100..." has a start and an end where BED wants them, yet twelve columns with BLAST's
  // numbers in place name it BLAST, the more specific format.
  const std::pair<std::string, std::string> cases[] = {
      {"1\t100\t200", bed},
      {"chr1\t100\t200\tn\t0\t+", bed},
      {"chr1\t100\t200\r", bed},
      {"chr1\t100", ""},
      {"chr1\t100\tx", ""},
      {"chr1 100 200", ""},  // BED is tab-separated: -i bed would refuse it too
      {"chr1\tsrc\tgene\t100\t200\t.\t+\t.\tID=g1", gff},
      {"chr1\tsrc\tgene\t100\t200\t.\tx\t.\tID=g1", ""},
      {"1\t100\trs1\tA\tG\t50\tPASS\t.", vcf},
      {"1\t100\t7\tA\tG\t50\tPASS\t.", vcf},  // also BED; VCF comes first
      {"1\t100\trs1\tXY\tG\t50\tPASS\t.", ""},
      {"q\t500\t0\t100\t+\tt\t1000\t5\t105\t90\t100\t60", paf},
      {"q\t500\t0\t100\t+\tt\t1000\t5\t105\t90\t100\t60\ttp:A:P", paf},
      // Not a strand, so not PAF; its numbers are where BLAST has them, which comes before BED.
      {"q\t500\t0\t100\t.\tt\t1000\t5\t105\t90\t100\t60", blast},
      {"q\ts\t98.5\t100\t2\t0\t1\t100\t5\t104\t1e-50\t200", blast},
      {"q\ts\t98.5\t100\t2\t0\t1\t100\t5\t104\t1e-50\t200\textra", ""},
      // Numbered queries of PAF and BLAST are also BED lines: the more specific format names them.
      {"1\t500\t0\t100\t-\t2\t1000\t5\t105\t90\t100\t60", paf},
      {"1\t2\t3\t100\t2\t0\t1\t100\t5\t104\t0.0\t200", blast},
      {"a s + 1 2 x", ""},
      {"", ""},
  };
  for (const auto& [line, hint] : cases) EXPECT_EQ(LineHint(line), hint) << line;
}

// The line a message names is found as the hit reader counts lines.
TEST(LineOfText, CountsLinesAsTheHitReader) {
  const std::string_view text = "one\ntwo\r\nthree\rfour";
  // Lines count from 1, so 0 and the number after the last line, 5, both give an empty view and
  // not a fault.
  const std::pair<std::uint64_t, std::string_view> cases[] = {{1, "one"},  {2, "two"}, {3, "three"},
                                                              {4, "four"}, {5, ""},    {0, ""}};
  for (const auto& [number, line] : cases) EXPECT_EQ(LineOfText(text, number), line) << number;
  // A long line is cut to kHintLineBytes, which bounds the work of looking for a hint when a text
  // has no line ends at all.
  EXPECT_EQ(LineOfText(std::string(3000, 'x'), 1).size(), kHintLineBytes);
}

}  // namespace
}  // namespace hitsweep
