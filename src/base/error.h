// Failures of a run as values: what went wrong and where. The functions that fail return one;
// `main` turns it into the single line on standard error and the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace hitsweep {

// Exit statuses.
inline constexpr int kExitUsage = 1;
inline constexpr int kExitRunFailed = 2;

struct Error {
  std::string file;        // the input concerned, as its name is shown; empty when none is
  std::uint64_t line = 0;  // the line concerned, counting from 1; 0 when no line is
  std::string what;        // what was found, and what was expected
  // The tool that decompresses the input, when it is compressed in a form that is not read.
  std::string decompress_with = {};
  // When a field is at fault and its record began on an earlier line (`line`), the field's line:
  // the fault is then most likely a field missing or one too many on the record's first line.
  std::uint64_t field_line = 0;

  static Error OutOfMemory(std::string file) { return {std::move(file), 0, "out of memory"}; }
  // A write to standard output that failed with `error_number` (an errno): "cannot write to
  // standard output: " and its strerror text.
  static Error CannotWriteOutput(int error_number);
  // An input of kMaxInputBytes (input.h) or more.
  static Error TooLarge(std::string file) { return {std::move(file), 0, kTooLargeText}; }
  static constexpr const char* kTooLargeText = "larger than 1 TiB, more than can be read";
};

// The message of `error` for standard error, without a line feed: "hitsweep: FILE:LINE: WHAT",
// "hitsweep: FILE: WHAT", or "hitsweep: WHAT" when no file is concerned, FILE as ShownName shows
// it; with a field line, WHAT is followed by " (found on line FIELD_LINE: the record that begins
// here may miss a field or have one too many)". The one place that builds the "hitsweep: "
// prefix.
std::string ErrorMessage(const Error& error);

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
