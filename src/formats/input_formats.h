// The input formats: one row each, from which -i's names, the messages' titles, the list that
// --help and the usage errors give, the bounds a run joins hits on and the reader of a line
// derive. A format that -i reads is its reader and its row.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/input_format.h"
#include "base/joining.h"
#include "formats/text_format.h"

namespace hitsweep {

struct InputFormatRow {
  InputFormat format;
  // As -i takes it ("bed"), and as a message names the format ("BED").
  std::string_view name;
  std::string_view title;
  // What --help says of it after its name, in parentheses; empty for nothing.
  std::string_view help;
  // How its coordinates bound a hit.
  Bounds bounds;
  // The reader of one of its lines, for kConvertedText; null otherwise.
  LineReader reader;
};

// Every row, in the order -i's list gives them.
std::span<const InputFormatRow> InputFormatRows();
// The row of `format`.
const InputFormatRow& RowOf(InputFormat format);

// Reads the name of a format as -i takes it; false for any other text.
bool ReadInputFormat(std::string_view text, InputFormat& format);
// The name of `format` as -i takes it ("bed"), and as a message names it ("BED").
inline std::string_view InputFormatName(InputFormat format) { return RowOf(format).name; }
inline std::string_view InputFormatTitle(InputFormat format) { return RowOf(format).title; }
// The names that -i takes, as a message lists them: "hits, bed, ... or sam".
std::string InputFormatNames();
// The reader of the lines of `format`; null for the formats that are not converted text.
inline LineReader ReaderOf(InputFormat format) { return RowOf(format).reader; }

}  // namespace hitsweep
