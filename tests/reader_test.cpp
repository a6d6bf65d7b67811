// Reading hit files into the group table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hits/record_text.h"
#include "read/hit_reader.h"

namespace hitsweep {
namespace {

using namespace std::string_literals;

// The table as one line: each group as "SEQUENCE/ORIENTATION:" and its hits as
// "name@start-end=value" ("name(ORIENTATION)@..." in a group of any orientation), groups in table
// order, hits in reading order.
std::string Describe(const HitTable& table) {
  std::string text;
  for (std::size_t g = 0; g < table.group_count(); ++g) {
    const Group group = table.GroupAt(g);
    // The space goes between groups and not before the first, so a table without groups gives "",
    // which the "empty" and "whitespace only" cases expect.
    if (!text.empty()) text += ' ';
    text.append(group.sequence).append("/").append(group.orientation).append(":");
    // Sorted as a copy, because the table is const and its hits may stand in another order within
    // a group than the one they were read in.
    std::vector<Hit> hits(table.hits.begin() + group.first,
                          table.hits.begin() + group.first + group.count);
    // name_at is the offset of a record's name in the table's text, so ascending offsets are
    // reading order. No two records share a name's place, so there are no ties to settle.
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return a.record.name_at < b.record.name_at; });
    for (const Hit& hit : hits) {
      // A hit holds no name of its own, only where it begins in the text. WordLength gives the
      // length, which append needs because the name is not ended by a NUL and may even hold one,
      // as in the case "NUL and high bytes in names".
      const char* name = table.text.begin() + hit.record.name_at;
      text.append(" ").append(name, WordLength(name));
      // Such a group shows "." for its orientation in the expected tables, so each hit's own is
      // looked up in its record's text.
      if (group.any_orientation) {
        text.append("(")
            .append(FindRecordText(table.text.begin(), group, hit).orientation)
            .append(")");
      }
      text.append("@");
      // Start and end are printed from numbers, not from the input's text: a start written "05"
      // comes out as 5.
      text.append(std::to_string(hit.start)).append("-");
      text.append(std::to_string(EndOf(table.text.begin(), group, hit)));
      // The value is taken as it was written, so "-0" and "1.5" must come back byte for byte.
      text.append("=").append(FindRecordText(table.text.begin(), group, hit).value);
    }
  }
  return text;
}

// One input and the table it must give, in the notation of Describe. The texts are std::string and
// not char pointers because some hold NUL bytes, which would end a C string early.
struct LayoutCase {
  const char* what;
  std::string input;
  std::string table;
};
// clang-format off
const LayoutCase kLayoutCases[] = {
    {"empty", "", ""},
    {"whitespace only", " \t\n\v\f\r\n  ", ""},
    {"one record", "a s1 + 100 200 1.5\n", "s1/+: a@100-200=1.5"},
    {"no final line end", "a s1 + 100 200 1.5", "s1/+: a@100-200=1.5"},
    {"over six lines", "a\ns1\n+\n100\n200\n1.5\n", "s1/+: a@100-200=1.5"},
    {"two on a line", "a s1 + 1 2 3 b s1 + 4 5 6\n", "s1/+: a@1-2=3 b@4-5=6"},
    {"CRLF", "a s1 + 1 2 3\r\nb s1 + 4 5 6\r\n", "s1/+: a@1-2=3 b@4-5=6"},
    {"lone CR", "a s1 + 1 2 3\rb s1 + 4 5 6\r", "s1/+: a@1-2=3 b@4-5=6"},
    {"every separator", "a\ts1\v+\f1\r2 3\n", "s1/+: a@1-2=3"},
    {"blank lines at the end", "a s1 + 1 2 3\n\n   \n\n", "s1/+: a@1-2=3"},
    {"NUL and high bytes in names", "n\0\xff s\xc3\xa9q + 1 2 3\n"s, "s\xc3\xa9q/+: n\0\xff@1-2=3"s},
    {"walk order, reading order kept",
     "x s2 + 5 6 1\ny s1 - 7 8 1\nz s10 + 1 2 1\nw s1 + 9 9 1\nv s1 - 1 1 1\n",
     "s1/+: w@9-9=1 s1/-: y@7-8=1 v@1-1=1 s10/+: z@1-2=1 s2/+: x@5-6=1"},
    {"pairs that would glue to one key", "p ab c 1 2 1\nq a bc 3 4 1\n",
     "a/bc: q@3-4=1 ab/c: p@1-2=1"},
    {"a text before the same text and more", "p ab\0 + 1 1 1\nq ab +\0 1 1 1\nr ab + 1 1 1\n"s,
     "ab/+: r@1-1=1 ab/+\0: q@1-1=1 ab\0/+: p@1-1=1"s},
    {"bytes compare unsigned", "p \xe9 + 1 1 1\nq z + 1 1 1\n", "z/+: q@1-1=1 \xe9/+: p@1-1=1"},
    {"long texts, told apart beyond the first 16 bytes",
     "a chr19_KI270938v1_alt + 1 2 1\nb chr19_KI270938v1_alx + 3 4 1\n"
     "c chr19_KI270938v1_alt + 5 6 1\nd s orientation 7 8 1\ne s orientatiox 9 9 1\n",
     "chr19_KI270938v1_alt/+: a@1-2=1 c@5-6=1 chr19_KI270938v1_alx/+: b@3-4=1 "
     "s/orientation: d@7-8=1 s/orientatiox: e@9-9=1"},
    {"sequences too long for their length to be kept, found again in the input",
     "a " + std::string(limits::kLongSequence + 1, 's') + " + 1 2 1\nb " +
         std::string(limits::kLongSequence, 'r') + " - 3 4 1\nc t + 5 6 1\nd " +
         std::string(limits::kLongSequence + 1, 's') + " + 7 8 1\n",
     std::string(limits::kLongSequence, 'r') + "/-: b@3-4=1 " +
         std::string(limits::kLongSequence + 1, 's') + "/+: a@1-2=1 d@7-8=1 t/+: c@5-6=1"},
    {"largest coordinates", "a s + 18446744073709551615 9223372036854775808 -0\n",
     "s/+: a@18446744073709551615-9223372036854775808=-0"},
};
// clang-format on

TEST(ParseHits, LayoutOfRecords) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.what);
    HitTable table;
    Error error;
    // A failed read leaves nothing worth describing, so it ends the test here, while a wrong table
    // below lets the remaining cases run.
    ASSERT_TRUE(ParseHits(InputText::Copy(c.input), table, error, 1)) << error.what;
    EXPECT_EQ(Describe(table), c.table);
  }
}

// The same six fields under five layouts: tabs, spaces, a doubled tab, a line end inside the
// record, and runs of 1000 spaces. The lookup has to give the same texts for each, so it cannot
// count on one separator between fields or on a short record.
TEST(FindRecordText, FindsEveryFieldWhateverTheSeparators) {
  const std::string wide(1000, ' ');
  // clang-format off
  const std::string inputs[] = {
      "name\tseq\tori\t007\t42\t-1.5e3\n",
      "name seq ori 007 42 -1.5e3",
      "name\t\tseq\tori\t007\t42\t-1.5e3\n",
      "name\tseq\r\nori 007 42 -1.5e3\n",
      "name" + wide + "seq" + wide + "ori" + wide + "007" + wide + "42" + wide + "-1.5e3",
  };
  // clang-format on
  for (const std::string& input : inputs) {
    // Shortened because the input with the wide gaps is over 5000 bytes long.
    SCOPED_TRACE(input.substr(0, 30));
    HitTable table;
    Error error;
    ASSERT_TRUE(ParseHits(InputText::Copy(input), table, error, 1)) << error.what;
    // Each input is a single record, so its hit is the first of the first group.
    const RecordText record = FindRecordText(table.text.begin(), table.GroupAt(0), table.hits[0]);
    EXPECT_EQ(record.name, "name");
    // The leading zeros show that the text comes from the input: printed from the parsed number it
    // would be "7".
    EXPECT_EQ(record.start, "007");
    EXPECT_EQ(record.end, "42");
    EXPECT_EQ(record.value, "-1.5e3");
  }
}

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// A text that must be refused, with the whole of what the error has to say. field_line comes last
// and has a default, so cases whose fault is on the record's first line leave it out.
struct ErrorCase {
  std::string input;
  std::uint64_t line;
  const char* message;
  // The line of the field at fault when its record began on an earlier line, else 0.
  std::uint64_t field_line = 0;
};
// clang-format off
const ErrorCase kErrorCases[] = {
    {"a s + -5 2 1\n", 1, "start '-5' is not an unsigned integer"},
    {"a s + 1 12abc 1\n", 1, "end '12abc' is not an unsigned integer"},
    {"a s + 1 2 3\nb s + 18446744073709551616 2 1\n", 2,
     "start '18446744073709551616' is larger than 18446744073709551615"},
    {"a s + 1 2 1,5\n", 1, "value '1,5' is not a decimal number"},
    {"a s + 1 2 nan\n", 1, "value 'nan' is not a decimal number"},
    {"a s + 1 2 0x10\n", 1, "value '0x10' is not a decimal number"},
    {"a s + 1 2 1e999\n", 1, "value '1e999' is out of the range of a 64-bit float"},
    {"a\ns\n+\n1\n2\n\n\nx\n", 1, "value 'x' is not a decimal number", 8},
    // A field missing or one too many: the fault shows in the next line's fields.
    {"a s + 1 5\nb s + 2 6 1\n", 1, "value 'b' is not a decimal number", 2},
    {"a s + 1 5 1 extra\nb s + 2 6 1\n", 1, "start '+' is not an unsigned integer", 2},
    {"a s + 1 2 3\nb s + 1\n2\n3e\n", 2, "value '3e' is not a decimal number", 4},
    {"a s + 1 2 3\r\nb s + 1 2 3\r\nc s + 1 2 x\r\n", 3, "value 'x' is not a decimal number"},
    {"a s + 1 2 3\rb s + 1 2 x\r", 2, "value 'x' is not a decimal number"},
    {"a s + 1 2 3\nx\n", 2, "incomplete record: 1 of 6 fields"},
    {"a s + 1 2 3\nx", 2, "incomplete record: 1 of 6 fields"},
    {"a s + 1 2 3\n\nb s1\n", 3, "incomplete record: 2 of 6 fields"},
    {"b s1 + 1 2", 1, "incomplete record: 5 of 6 fields"},
    {"b\ns1\n+\n1\n", 1, "incomplete record: 4 of 6 fields"},
    {"a s + 1 2 v\x01'\\\n", 1, "value 'v\\x01\\x27\\x5c' is not a decimal number"},
    {Repeated("a s + 1 2 3\n", 1000) + "b s + 1 2 x\n", 1001, "value 'x' is not a decimal number"},
    {Repeated("a s + 1 2 3\r\n", 1000) + "b s + 1 2 x\r\n", 1001,
     "value 'x' is not a decimal number"},
    {"a s + " + std::string(100, '7') + "x 2 1\n", 1,
     "start '7777777777777777777777777777777777777777777777777777777777777777...' is not an "
     "unsigned integer"},
};
// clang-format on

TEST(ParseHits, ErrorsNameTheLineOfTheRecordAndOfTheField) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    HitTable table;
    Error error;
    ASSERT_FALSE(ParseHits(InputText::Copy(c.input), table, error, 1));
    EXPECT_EQ(error.line, c.line);
    // Compared for every case, so a fault on the record's own first line must leave this at 0. For
    // the record spread over "a\ns\n+\n1\n2\n\n\nx\n" the record's line is 1 and the field's is 8,
    // the two blank lines included.
    EXPECT_EQ(error.field_line, c.field_line);
    EXPECT_EQ(error.what, c.message);
    EXPECT_EQ(error.kind, ErrorKind::kInput);
  }
}

// A text that is a part of its input (a chunk after others) names its input and counts its lines
// there, the field's line as the record's, read whole or in chunks; a first line refused alike.
TEST(ParseHits, ErrorsNameTheirInputAndItsLine) {
  const TextPlace place{"in.hits", 40};
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    for (const std::size_t chunks : {1, 3}) {
      HitTable table;
      Error error;
      ASSERT_FALSE(ParseHitsInChunks(InputText::Copy(c.input), table, error, 3, chunks, {},
                                     ValueRule::kNumber, false, place));
      EXPECT_EQ(error.file, "in.hits");
      EXPECT_EQ(error.line, c.line + 40);
      EXPECT_EQ(error.field_line, c.field_line == 0 ? 0 : c.field_line + 40);
      EXPECT_EQ(error.what, c.message);
    }
  }
  Error refused;
  ASSERT_TRUE(RefusesFirstLine("c1\t1\t2\n", refused, {"in.bed", 0}));
  EXPECT_EQ(ErrorMessage(refused), "hitsweep: in.bed:1: incomplete record: 3 of 6 fields");
}

// Cut into chunks that threads read apart, a text reads as it does whole, wherever the cuts fall:
// here at every byte of its records (chunks of one byte and more), for the layouts of the table
// above and for the errors below, each the first of its text.
TEST(ParseHitsInChunks, ReadsAsWholeWhereverTheCutsFall) {
  std::vector<std::pair<std::string, std::string>> texts;  // what, text
  for (const LayoutCase& c : kLayoutCases) texts.emplace_back(c.what, c.input);
  for (const ErrorCase& c : kErrorCases) texts.emplace_back(c.message, c.input);
  texts.emplace_back("errors in several chunks: the first counts",
                     "a s + 1 2 3\nb s + 1 2 x\nc s t 1 2 3\nd s + 1 y 3\ne s");
  for (const auto& [what, input] : texts) {
    // Each text is read once per chunk count, so the work grows with the square of its length. A
    // text at the limit already takes 300 chunked reads; the inputs of 1000 repeated records would
    // take thousands.
    if (input.size() > 300) continue;
    SCOPED_TRACE(what);
    HitTable whole;
    Error whole_error;
    // The outcome is kept and not asserted, since the texts include both good and bad ones.
    // Reading in chunks is held to whatever this read gives.
    const bool read = ParseHits(InputText::Copy(input), whole, whole_error, 1);
    // Goes one past the number of bytes, so that at least one chunk has nothing in it. The empty
    // text gets no chunked read, as 2 is already above its limit of 1.
    for (std::size_t chunks = 2; chunks <= input.size() + 1; ++chunks) {
      SCOPED_TRACE(testing::Message() << chunks << " chunks");
      HitTable table;
      Error error;
      ASSERT_EQ(ParseHitsInChunks(InputText::Copy(input), table, error, 3, chunks), read);
      if (read) {
        ASSERT_EQ(Describe(table), Describe(whole));
      } else {
        // Line numbers count from the start of the whole text, so a fault found in a later chunk
        // must include the lines of the chunks before it.
        ASSERT_EQ(error.line, whole_error.line);
        ASSERT_EQ(error.field_line, whole_error.field_line);
        ASSERT_EQ(error.what, whole_error.what);
      }
    }
  }
}

// Read in chunks on several threads, a text of more groups than one pass of the layout splits
// on, and more hits than it partitions on one thread, reads as it does whole; so does a shard of
// it, whose chunks take fewer hits than they hold records.
TEST(ParseHitsInChunks, ManyGroupsAndShardsReadAsWhole) {
  std::string input;
  for (int i = 0; i < 9000; ++i) {
    const int sequence = (i * 7919) % 3001;
    const int start = i % 977;
    input.append("r").append(std::to_string(i));
    input.append(" chr").append(std::to_string(sequence)).append(i % 3 != 0 ? " + " : " - ");
    input.append(std::to_string(start)).append(" ").append(std::to_string(start + 5));
    input.append(" 1\n");
  }
  for (const Shard shard : {Shard{}, Shard{1, 3}, Shard{3, 3}}) {
    SCOPED_TRACE(testing::Message() << "shard " << shard.index << " of " << shard.count);
    HitTable whole;
    Error error;
    ASSERT_TRUE(ParseHits(InputText::Copy(input), whole, error, 1, shard)) << error.what;
    for (const std::size_t chunks : {2, 7, 64}) {
      HitTable table;
      ASSERT_TRUE(ParseHitsInChunks(InputText::Copy(input), table, error, 4, chunks, shard))
          << error.what;
      ASSERT_EQ(Describe(table), Describe(whole)) << chunks << " chunks";
    }
  }
}

// Keyed by sequence alone, a sequence's hits of every orientation are one group, in walk order by
// sequence, each hit keeping its own orientation; cut into chunks, the groups of one sequence
// that the chunks first saw with different orientations are still one.
TEST(ParseHits, BySequenceAloneGroupsEveryOrientation) {
  // One byte past the longest length that is kept. The sequence appears in two records with
  // another between them, so they form one group only if the long text is recognised again.
  const std::string long_sequence(limits::kLongSequence + 1, 's');
  // clang-format off
  const LayoutCase cases[] = {
      {"orientations mixed", "a s1 + 1 2 1\nb s1 - 3 4 1\nc s1 x 5 6 1\n",
       "s1/.: a(+)@1-2=1 b(-)@3-4=1 c(x)@5-6=1"},
      {"walk order by sequence",
       "x s2 - 5 6 1\ny s1 + 7 8 1\nz s10 . 1 2 1\nw s1 - 9 9 1\nv s1 + 1 1 1\n",
       "s1/.: y(+)@7-8=1 w(-)@9-9=1 v(+)@1-1=1 s10/.: z(.)@1-2=1 s2/.: x(-)@5-6=1"},
      {"pairs that would glue to one key", "p ab c 1 2 1\nq a bc 3 4 1\nr a b 5 6 1\n",
       "a/.: q(bc)@3-4=1 r(b)@5-6=1 ab/.: p(c)@1-2=1"},
      {"report form and other separators alike",
       "a\ts\torientation_longer_than_a_key\t1\t2\t1\nb  s  -  3  4  1\nc\ts\t+\t05\t6\t1\n",
       "s/.: a(orientation_longer_than_a_key)@1-2=1 b(-)@3-4=1 c(+)@5-6=1"},
      {"sequences too long for their length to be kept",
       "a " + long_sequence + " - 1 2 1\nb t + 3 4 1\nc " + long_sequence + " + 5 6 1\n",
       long_sequence + "/.: a(-)@1-2=1 c(+)@5-6=1 t/.: b(+)@3-4=1"},
  };
  // clang-format on
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    HitTable whole;
    Error error;
    // The final true asks for grouping by sequence alone; the calls in the other tests leave off
    // the last three arguments.
    ASSERT_TRUE(ParseHits(InputText::Copy(c.input), whole, error, 1, {}, ValueRule::kNumber, true))
        << error.what;
    EXPECT_EQ(Describe(whole), c.table);
    if (c.input.size() > 300) continue;
    // Many of these cuts put hits of one sequence but different orientations into different
    // chunks, whose groups must then be merged in walk order with the hits still in reading order.
    for (std::size_t chunks = 2; chunks <= c.input.size() + 1; ++chunks) {
      SCOPED_TRACE(testing::Message() << chunks << " chunks");
      HitTable table;
      ASSERT_TRUE(ParseHitsInChunks(InputText::Copy(c.input), table, error, 3, chunks, {},
                                    ValueRule::kNumber, true));
      ASSERT_EQ(Describe(table), c.table);
    }
  }
}

TEST(LineOf, CountsEveryKindOfLineEnd) {
  const std::string text = "a\nb\r\nc\rd\n\ne";
  EXPECT_EQ(LineOf(text, 0), 1u);
  EXPECT_EQ(LineOf(text, text.find('b')), 2u);
  EXPECT_EQ(LineOf(text, text.find('c')), 3u);
  EXPECT_EQ(LineOf(text, text.find('d')), 4u);
  EXPECT_EQ(LineOf(text, text.find('e')), 6u);
}

}  // namespace
}  // namespace hitsweep
