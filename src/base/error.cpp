/*
 * Builds the text and the values of failures, in two layers. The builders of Error put the finding
 * in `what` and the place in `file` and `line`, and ErrorMessage later joins them into one line
 * behind the prefix. ErrorMessage escapes the file name but appends `what` as it stands, so text
 * from the input or the command line goes through ShownText or ShownName while `what` is being
 * built. The usage problems are plain strings that skip Error and get their prefix from
 * UsageMessage.
 */
#include "base/error.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hitsweep {

bool FailedAt(const TextPlace& place, Error& error) {
  error.file = std::string(place.file);
  if (error.line != 0) error.line += place.lines_before;
  if (error.field_line != 0) error.field_line += place.lines_before;
  return false;
}

Error Error::CannotWriteOutput(int error_number) {
  return {ErrorKind::kWrite, "", 0,
          std::string("cannot write to standard output: ") + std::strerror(error_number)};
}

// The path goes into `what` and `file` stays empty, otherwise ErrorMessage would name the file
// twice.
Error Error::CannotOpen(const std::string& path, int error_number) {
  return {ErrorKind::kFile, "", 0,
          "cannot open '" + ShownName(path) + "': " + std::strerror(error_number)};
}

Error Error::CannotRead(const std::string& name, int error_number) {
  return {ErrorKind::kFile, "", 0,
          "cannot read '" + ShownName(name) + "': " + std::strerror(error_number)};
}

Error Error::CompressedWith(std::string name, const char* tool) {
  Error error{ErrorKind::kInput, std::move(name), 0,
              std::string(tool) + "-compressed input is not supported"};
  error.decompress_with = tool;
  return error;
}

Error Error::ColumnNotANumber(std::string name, std::uint64_t line, std::uint64_t column,
                              std::string_view text, std::string_view operation) {
  return {ErrorKind::kInput, std::move(name), line,
          "column " + std::to_string(column) + " is '" + ShownText(text) +
              "', expected a number for " + std::string(operation)};
}

Error Error::ColumnOutOfRange(std::string name, std::uint64_t line, std::uint64_t column,
                              std::string_view text) {
  return {ErrorKind::kInput, std::move(name), line,
          "column " + std::to_string(column) + " '" + ShownText(text) +
              "' is out of the range of a 64-bit float"};
}

// Fields count from 1, so column 7 needs at least 7 fields: the one number serves both as the
// least count and as the column's name.
Error Error::ColumnMissing(std::string name, std::uint64_t line, std::uint64_t column,
                           std::uint64_t fields) {
  return {ErrorKind::kInput, std::move(name), line,
          "found " + std::to_string(fields) + " fields, expected at least " +
              std::to_string(column) + " for column " + std::to_string(column) + " of the summary"};
}

std::string SummaryColumnsProblem(std::string_view list) {
  return "columns '" + ShownText(list) +
         "' is not a list of column numbers from 1, separated by commas";
}

std::string SummaryOperationProblem(std::string_view name, std::string_view names) {
  return "operation '" + ShownText(name) + "' is not one of " + std::string(names);
}

std::string SummaryPairingProblem(std::size_t columns, std::size_t operations) {
  return std::to_string(columns) + " columns and " + std::to_string(operations) +
         " operations do not pair: give one operation for each column, one operation for all "
         "the columns, or one column for all the operations";
}

std::string SummaryHalfProblem(std::string_view given, std::string_view missing) {
  return "option '" + std::string(given) + "' needs '" + std::string(missing) + "' as well";
}

std::string SummaryFormatProblem(std::string_view format,
                                 std::span<const std::string_view> summarised) {
  // `named` holds views into these strings, so `options` must outlive it and stay unchanged once
  // the views are taken. Formats "clusters" and "bed" come out as "-f clusters or -f bed".
  std::vector<std::string> options(summarised.begin(), summarised.end());
  for (std::string& option : options) option.insert(0, "-f ");
  const std::vector<std::string_view> named(options.begin(), options.end());
  return "-c and -o summarise clusters: they go with " + OneOf(named) + ", not -f " +
         std::string(format);
}

// The row is written into `what` because ErrorMessage prints `line` only behind a file name, and
// rows in memory have no file.
Error Error::RowNotUnsigned(std::uint64_t row, std::string_view field, std::string_view text) {
  return {ErrorKind::kInput, "", 0,
          "row " + std::to_string(row) + ": " + std::string(field) + " '" + ShownText(text) +
              "' is not an unsigned integer"};
}

Error Error::RowNotANumber(std::uint64_t row, std::string_view column, std::string_view text,
                           std::string_view operation) {
  return {ErrorKind::kInput, "", 0,
          "row " + std::to_string(row) + ": " + ShownText(column) + " is '" + ShownText(text) +
              "', expected a number for " + std::string(operation)};
}

Error Error::RowOutOfRange(std::uint64_t row, std::string_view column, std::string_view text) {
  return {ErrorKind::kInput, "", 0,
          "row " + std::to_string(row) + ": " + ShownText(column) + " '" + ShownText(text) +
              "' is out of the range of a 64-bit float"};
}

Error Error::RowMissing(std::uint64_t row, std::string_view field) {
  return {ErrorKind::kInput, "", 0,
          "row " + std::to_string(row) + ": " + std::string(field) + " is missing"};
}

Error Error::RowCountsDiffer(std::size_t rows, std::size_t other) {
  return {ErrorKind::kInput, "", 0,
          "columns of " + std::to_string(rows) + " and " + std::to_string(other) + " rows"};
}

std::string Listed(std::span<const std::string_view> names, std::string_view last_joint) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, so two names are joined by `last_joint`
    // alone and a single name gets none.
    if (i > 0) list += i + 1 == names.size() ? last_joint : ", ";
    list.append(names[i]);
  }
  return list;
}

std::string ShownText(std::string_view field) {
  constexpr std::size_t kMaxShown = 64;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  // The limit counts bytes of the input, not of the result, where an escaped byte takes four
  // characters. Bytes above 127 are escaped one by one, so the cut cannot leave half a UTF-8
  // character.
  for (std::size_t i = 0; i < field.size() && i < kMaxShown; ++i) {
    // Unsigned, so that the shift and the mask below give indexes from 0 to 15 for bytes above 127
    // too; byte 0x1b becomes \x1b.
    const auto c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c >= 0x7f || c == '\\' || c == '\'') {
      shown += '\\';
      shown += 'x';
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (field.size() > kMaxShown) shown += "...";
  return shown;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` that encodes a character
// other than a control, or 0 when there is none.
std::size_t PrintableUtf8Length(std::string_view text) {
  // Reads without a bounds check: `text` must not be empty, and later bytes are read only after
  // the length check.
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t code;
  // Leads 0xc0 and 0xc1 could only begin overlong forms, and those from 0xf5 only code points past
  // U+10FFFF, so both fall through to 0, as does a stray continuation byte.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: c3 a9 gives 3, then 3 * 64 + 0x29 = 0xe9, a letter
    // that is kept.
    code = (code << 6) | (byte(i) & 0x3fu);
  }
  // Overlong forms, surrogates, code points past U+10FFFF and the C1 controls are not shown.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // `kLeast` is indexed by length, its first two entries being padding. The bytes e0 80 af decode
  // to 0x2f, below 0x800, and are refused as overlong; c2 85 decodes to 0x85, below 0xa0, and is
  // refused as a control.
  const bool shown = code >= kLeast[length] && code <= 0x10ffff &&
                     !(code >= 0xd800 && code <= 0xdfff) && code >= 0xa0;
  return shown ? length : 0;
}

// The length of the character that starts `rest` when a name shows it as it is, 0 when the name
// shows its first byte escaped.
std::size_t KeptLength(std::string_view rest) {
  // `rest` must not be empty; both callers loop only while bytes remain.
  const auto c = static_cast<unsigned char>(rest[0]);
  if (c < 0x80) return c >= 0x20 && c < 0x7f && c != '\\' ? 1 : 0;
  return PrintableUtf8Length(rest);
}

}  // namespace

bool ShownAsItIs(std::string_view name) {
  // Names are printable ASCII nearly always: a plain pass over the bytes first.
  std::size_t i = 0;
  // One unsigned comparison tests both ends of 0x20 to 0x7e, since smaller bytes wrap round to
  // large values.
  while (i < name.size() && static_cast<unsigned char>(name[i] - 0x20) < 0x5f && name[i] != '\\') {
    ++i;
  }
  // Everything passed so far is ASCII, so this loop starts on a character boundary.
  while (i < name.size()) {
    const std::size_t length = KeptLength(name.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ShownName(std::string_view name) {
  if (ShownAsItIs(name)) return std::string(name);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t length = KeptLength(name.substr(i));
    // Only one byte is escaped before decoding resumes, so a good character after a broken lead
    // survives: c3 41 is shown as \xc3A.
    if (length == 0) {
      shown += '\\';
      shown += 'x';
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
      ++i;
      continue;
    }
    shown.append(name.substr(i, length));
    i += length;
  }
  return shown;
}

namespace {

constexpr std::string_view kPrefix = "hitsweep: ";

}  // namespace

std::string UsageMessage(std::string_view problem) {
  std::string message(kPrefix);
  return message.append(problem);
}

std::string UnmappedLeftOut(std::string_view file, std::uint64_t count) {
  std::string message(kPrefix);
  return message.append(ShownName(file))
      .append(": ")
      .append(std::to_string(count))
      .append(count == 1 ? " unmapped alignment left out" : " unmapped alignments left out");
}

std::string HeaderSkipped(std::string_view file, std::uint64_t line, std::string_view text) {
  std::string spaced(text);
  // ShownText would write each tab as \x09, which makes a line of column names hard to read.
  std::replace(spaced.begin(), spaced.end(), '\t', ' ');
  std::string message(kPrefix);
  return message.append(ShownName(file))
      .append(":")
      .append(std::to_string(line))
      .append(": skipped a header line '")
      .append(ShownText(spaced))
      .append("'");
}

std::string ErrorMessage(const Error& error) {
  std::string message(kPrefix);
  if (!error.file.empty()) {
    message += ShownName(error.file);
    // A line is shown only together with its file; without one, `line` is ignored.
    if (error.line != 0) message.append(":").append(std::to_string(error.line));
    message += ": ";
  }
  message += error.what;
  if (error.field_line != 0) {
    message += " (found on line " + std::to_string(error.field_line) +
               ": the record that begins here may miss a field or have one too many)";
  }
  return message;
}

}  // namespace hitsweep
