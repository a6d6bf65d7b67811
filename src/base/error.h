// Failures of a run as values: what went wrong and where. A function that can fail returns false
// (or nothing) and sets the Error it is handed; `main` turns that into the single line on standard
// error and the exit status. Every message of the tool is built here: the errors, the problems of
// a command line (UsageMessage and the summary's) and the notes of what a run left out
// (UnmappedLeftOut, HeaderSkipped), so that they share one wording of files and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace hitsweep {

// Exit statuses.
inline constexpr int kExitUsage = 1;
inline constexpr int kExitRunFailed = 2;

// What kind of failure an error is: the code that handles an error tests its kind, never its
// text, which is for people.
enum class ErrorKind {
  kNone,         // no failure
  kInput,        // the input is not a hit file: a record at fault, compressed data that is
                 // corrupt, or a compression that is not read
  kFile,         // a file cannot be opened or read, or changed while it was read
  kTooLarge,     // an input of kMaxInputBytes (input.h) or more
  kOutOfMemory,  // memory ran out
  kWrite,        // standard output cannot be written
  kSpill,        // a spill file cannot be made, written or read back
  kShard,        // what --gather is given is not the outputs of the shards of one run
};

struct Error {
  ErrorKind kind = ErrorKind::kNone;
  std::string file;        // the input concerned, as its name is shown; empty when none is
  std::uint64_t line = 0;  // the line concerned, counting from 1; 0 when no line is
  std::string what;        // what was found, and what was expected
  // The tool that decompresses the input, when it is compressed in a form that is not read.
  std::string decompress_with = {};
  // When a field is at fault and its record began on an earlier line (`line`), the field's line:
  // the fault is then most likely a field missing or one too many on the record's first line.
  std::uint64_t field_line = 0;

  // True when a failure is set.
  explicit operator bool() const { return kind != ErrorKind::kNone; }

  static Error OutOfMemory(std::string file) {
    return {ErrorKind::kOutOfMemory, std::move(file), 0, "out of memory"};
  }
  // A write to standard output that failed with `error_number` (an errno): "cannot write to
  // standard output: " and its strerror text.
  static Error CannotWriteOutput(int error_number);
  // An input of kMaxInputBytes (input.h) or more.
  static Error TooLarge(std::string file) {
    return {ErrorKind::kTooLarge, std::move(file), 0, "larger than 1 TiB, more than can be read"};
  }
  // "cannot open 'PATH': REASON" for the file at `path` and the errno `error_number`.
  static Error CannotOpen(const std::string& path, int error_number);
  // "cannot read 'NAME': REASON" for the file named `name` and the errno `error_number`.
  static Error CannotRead(const std::string& name, int error_number);
  // "NAME: the file changed while it was read".
  static Error ChangedWhileRead(std::string name) {
    return {ErrorKind::kFile, std::move(name), 0, "the file changed while it was read"};
  }
  // "NAME: TOOL-compressed input is not supported", naming `tool` in decompress_with.
  static Error CompressedWith(std::string name, const char* tool);
  // "NAME:LINE: column COLUMN is 'TEXT', expected a number for OPERATION", TEXT as ShownText
  // shows it: a member's column that a numeric summary of its cluster cannot read.
  static Error ColumnNotANumber(std::string name, std::uint64_t line, std::uint64_t column,
                                std::string_view text, std::string_view operation);
  // "NAME:LINE: column COLUMN 'TEXT' is out of the range of a 64-bit float", TEXT as ShownText
  // shows it: a member's column that a numeric summary reads as a number too large, worded as the
  // hit format's value is.
  static Error ColumnOutOfRange(std::string name, std::uint64_t line, std::uint64_t column,
                                std::string_view text);
  // "NAME:LINE: found FIELDS fields, expected at least COLUMN for column COLUMN of the summary":
  // a member too short for a summarised column.
  static Error ColumnMissing(std::string name, std::uint64_t line, std::uint64_t column,
                             std::uint64_t fields);
  // "row ROW: FIELD 'TEXT' is not an unsigned integer", TEXT as ShownText shows it: a coordinate
  // of hits held in columns (a data frame's), the row counting from 0.
  static Error RowNotUnsigned(std::uint64_t row, std::string_view field, std::string_view text);
  // "row ROW: COLUMN is 'TEXT', expected a number for OPERATION" and "row ROW: COLUMN 'TEXT' is
  // out of the range of a 64-bit float", TEXT and COLUMN as ShownText shows them: a summarised
  // column of hits held in columns, as ColumnNotANumber and ColumnOutOfRange word a file's.
  static Error RowNotANumber(std::uint64_t row, std::string_view column, std::string_view text,
                             std::string_view operation);
  static Error RowOutOfRange(std::uint64_t row, std::string_view column, std::string_view text);
  // "row ROW: FIELD is missing": a row of columns without a sequence or an orientation.
  static Error RowMissing(std::uint64_t row, std::string_view field);
  // "columns of N and M rows": hits in columns whose lengths differ.
  static Error RowCountsDiffer(std::size_t rows, std::size_t other);
  // "more than 2^40 rows, more than can be clustered": hits in columns past what a hit's place
  // holds.
  static Error TooManyRows() {
    return {ErrorKind::kTooLarge, "", 0, "more than 2^40 rows, more than can be clustered"};
  }
};

// Where a text that is read lies in its input: the input's name as it is shown, and the lines of
// the input before the text (those of the chunks before it, within a memory limit). A reader
// handed it names its error there, so that a message says the file and the line in the input.
struct TextPlace {
  std::string_view file = {};
  std::uint64_t lines_before = 0;
};

// Names `error`, found in a text at `place` and counting its lines from the text's start, by the
// place's file, and moves its lines (where it names one) on by the lines before the text.
// Returns false, as the reader that failed does.
bool FailedAt(const TextPlace& place, Error& error);

// What a record longer than a run within a memory limit reads is, after where it is.
inline constexpr std::string_view kRecordTooLong = "a record longer than the memory limit allows";

// The message of `error` for standard error, without a line feed: "hitsweep: FILE:LINE: WHAT",
// "hitsweep: FILE: WHAT", or "hitsweep: WHAT" when no file is concerned, FILE as ShownName shows
// it; with a field line, WHAT is followed by " (found on line FIELD_LINE: the record that begins
// here may miss a field or have one too many)". With UsageMessage, the one place that builds
// the "hitsweep: " prefix.
std::string ErrorMessage(const Error& error);

// The note, for standard error, without a line feed, that `count` (at least 1) unmapped alignments
// of the alignment file `file` were left out: "hitsweep: FILE: N unmapped alignments left out"
// ("1 unmapped alignment"), FILE as ShownName shows it.
std::string UnmappedLeftOut(std::string_view file, std::uint64_t count);

// The note, for standard error, without a line feed, that line `line` of the text-format file
// `file` was taken for a header of column names and skipped: "hitsweep: FILE:LINE: skipped a
// header line 'TEXT'", FILE as ShownName shows it, TEXT the line's start as ShownText shows it,
// its tabs first made spaces.
std::string HeaderSkipped(std::string_view file, std::uint64_t line, std::string_view text);

// The message of a usage error, `problem`, for standard error, without a line feed:
// "hitsweep: PROBLEM". Usage errors end the run before it starts, with kExitUsage; they are not
// Errors.
std::string UsageMessage(std::string_view problem);

// The usage problems of the summary lists (-c COLUMNS, -o OPERATIONS), for UsageMessage:
// "columns 'LIST' is not a list of column numbers from 1, separated by commas";
std::string SummaryColumnsProblem(std::string_view list);
// "operation 'NAME' is not one of NAMES" (`names` the operations that are, as the list spells
// them);
std::string SummaryOperationProblem(std::string_view name, std::string_view names);
// "COLUMNS columns and OPERATIONS operations do not pair: give one operation for each column,
// one operation for all the columns, or one column for all the operations".
std::string SummaryPairingProblem(std::size_t columns, std::size_t operations);
// "option '-c' needs '-o' as well" (`given` and `missing` the options as typed, "-c" or "-o");
std::string SummaryHalfProblem(std::string_view given, std::string_view missing);
// "-c and -o summarise clusters: they go with -f clusters or -f bed, not -f FORMAT", the formats
// being `summarised`.
std::string SummaryFormatProblem(std::string_view format,
                                 std::span<const std::string_view> summarised);

// `names` as a message lists them, the last two joined by `last_joint`: "A, B or C" for " or ",
// "A" for one, "" for none.
std::string Listed(std::span<const std::string_view> names, std::string_view last_joint);
// The choices of a name, "A, B or C"; what each of them does, "A, B and C".
inline std::string OneOf(std::span<const std::string_view> names) { return Listed(names, " or "); }
inline std::string AllOf(std::span<const std::string_view> names) { return Listed(names, " and "); }

// A text from the input or the command line as it may be shown in a message: bytes that are not
// printable ASCII (and ' and \) are written as \xNN and anything past 64 bytes is cut to "...", so
// that a message stays one readable line and cannot drive a terminal.
std::string ShownText(std::string_view text);

// A name (of a file, a sequence, the program) as it may be shown on standard error, whole: control
// bytes (C0, DEL, and C1 controls written in UTF-8), bytes that are not part of well-formed UTF-8,
// and \ are written as \xNN; everything else, letters of any script included, is kept. So a name
// cannot break a line in two or send a terminal a command, and the escapes cannot be mistaken for
// bytes of the name.
std::string ShownName(std::string_view name);
// True when ShownName(name) is `name` itself.
bool ShownAsItIs(std::string_view name);

}  // namespace hitsweep
