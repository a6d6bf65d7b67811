// Texts and names as messages show them.
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "tool/command_line.h"

namespace hitsweep {
namespace {

using namespace std::string_literals;

// Control bytes, DEL, the backslash and bytes that are not valid UTF-8 become \x and two
// lower-case hex digits. The backslash is escaped too, so that a name holding the four characters
// \x0a cannot pass for one holding a line feed. C2 9B is well-formed UTF-8 but encodes a control,
// so both its bytes are escaped, while C2 A0 stays. Literals are split before "es" and "31m"
// because a hex escape would otherwise swallow the next hex digits.
TEST(ShownName, ControlsAndBrokenUtf8AreEscapedLettersKept) {
  // clang-format off
  const struct { std::string name, shown; } kCases[] = {
      {"hits.txt",                    "hits.txt"},
      {"",                            ""},
      {"it's here.txt",               "it's here.txt"},
      {"a\x1b[31m\nb",                "a\\x1b[31m\\x0ab"},
      {"tab\there",                   "tab\\x09here"},
      {"nul\0byte"s,                  "nul\\x00byte"},
      {"del\x7f",                     "del\\x7f"},
      {"back\\slash",                 "back\\x5cslash"},
      {"donn\xc3\xa9" "es",           "donn\xc3\xa9" "es"},       // é
      {"\xe6\x9f\x93\xe8\x89\xb2",    "\xe6\x9f\x93\xe8\x89\xb2"},  // two CJK letters
      {"\xf0\x9f\xa7\xac",            "\xf0\x9f\xa7\xac"},          // U+1F9EC
      {"c1 \xc2\x9b" "31m",           "c1 \\xc2\\x9b31m"},         // U+009B, a terminal's CSI
      {"nbsp\xc2\xa0",                "nbsp\xc2\xa0"},              // U+00A0, the first after C1
      {"lone \xc3",                   "lone \\xc3"},
      {"cut \xe6\x9f",                "cut \\xe6\\x9f"},
      {"overlong \xc0\xaf",           "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80",      "surrogate \\xed\\xa0\\x80"},
      {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"latin-1 \xe9t\xe9",           "latin-1 \\xe9t\\xe9"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownName(c.name), c.shown);
    // The expected answer is derived from the table: true exactly where the shown form equals the
    // name, as for "" and "it's here.txt", and false for "tab\there".
    EXPECT_EQ(ShownAsItIs(c.name), c.name == c.shown);
  }
}

TEST(ErrorMessage, FileNamesAreShownSafely) {
  // The line feed in the name is escaped, which keeps the message on one line; the line number, 3,
  // follows the name.
  EXPECT_EQ(ErrorMessage({ErrorKind::kInput, "a\nb", 3, "incomplete record: 1 of 6 fields"}),
            "hitsweep: a\\x0ab:3: incomplete record: 1 of 6 fields");
  // With an empty name, the name and its colon are both left out.
  EXPECT_EQ(ErrorMessage(Error::OutOfMemory("")), "hitsweep: out of memory");
  EXPECT_EQ(UsageMessage("distance 'x' is not a number"), "hitsweep: distance 'x' is not a number");
}

// Each way of making an error sets the kind that code tests, and the words that people read.
TEST(Error, MadeWithItsKindAndItsWords) {
  // clang-format off
  const struct { Error error; ErrorKind kind; const char* message; } kCases[] = {
      {Error::OutOfMemory("in\n"),      ErrorKind::kOutOfMemory,
       "hitsweep: in\\x0a: out of memory"},
      {Error::TooLarge("big"),          ErrorKind::kTooLarge,
       "hitsweep: big: larger than 1 TiB, more than can be read"},
      {Error::CannotWriteOutput(ENOSPC), ErrorKind::kWrite,
       "hitsweep: cannot write to standard output: No space left on device"},
      {Error::CannotOpen("a\tb", ENOENT), ErrorKind::kFile,
       "hitsweep: cannot open 'a\\x09b': No such file or directory"},
      {Error::CannotRead("/", EISDIR),   ErrorKind::kFile,
       "hitsweep: cannot read '/': Is a directory"},
      {Error::ChangedWhileRead("f"),    ErrorKind::kFile,
       "hitsweep: f: the file changed while it was read"},
      {Error::CompressedWith("f.xz", "xz"), ErrorKind::kInput,
       "hitsweep: f.xz: xz-compressed input is not supported"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    // An Error tests true when it holds an error; the default-made one at the end of this test is
    // false.
    EXPECT_TRUE(c.error);
    EXPECT_EQ(c.error.kind, c.kind);
    // The words after the last colon in the errno rows are the system's own text for ENOSPC,
    // ENOENT and EISDIR.
    EXPECT_EQ(ErrorMessage(c.error), c.message);
  }
  // The tool's name is also kept apart from the message, so code can use it without parsing the
  // words.
  EXPECT_EQ(Error::CompressedWith("f.xz", "xz").decompress_with, "xz");
  EXPECT_FALSE(Error{});
}

TEST(Listed, ChoicesAndWhatEachDoes) {
  using Names = std::vector<std::string_view>;
  // An empty list gives an empty string, one name stands alone, and the joining word goes before
  // the last name without a comma.
  EXPECT_EQ(OneOf(Names{}), "");
  EXPECT_EQ(OneOf(Names{"a"}), "a");
  EXPECT_EQ(OneOf(Names{"a", "b"}), "a or b");
  EXPECT_EQ(OneOf(Names{"a", "b", "c"}), "a, b or c");
  EXPECT_EQ(AllOf(Names{"tsv", "clusters", "bed"}), "tsv, clusters and bed");
}

// An empty text needs '' or the shell would see no word at all. Inside plain quotes a single quote
// closes them, is escaped, and reopens them: it's becomes 'it'\''s'. A control byte moves the
// whole word to the $'...' form, where the quote is \' and a line feed \x0a.
TEST(ShellWord, QuotesWhatAShellWouldRead) {
  // clang-format off
  const struct { std::string text, word; } kCases[] = {
      {"hits.txt",       "hits.txt"},
      {"",               "''"},
      {"two words",      "'two words'"},
      {"it's",           "'it'\\''s'"},
      {"a\x1b[31m\nb",   "$'a\\x1b[31m\\x0ab'"},
      {"it's\n",         "$'it\\'s\\x0a'"},
  };
  // clang-format on
  for (const auto& c : kCases) EXPECT_EQ(ShellWord(c.text), c.word) << c.word;
}

}  // namespace
}  // namespace hitsweep
