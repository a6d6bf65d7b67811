/*
 * Cuts tab-separated lines into fields, judges single fields, and writes names as words free of
 * whitespace and back again. SplitTabs keeps offsets into the caller's line and copies no text, so
 * the line must outlive its fields. The field checks take that result and a field number, and on
 * failure leave a message built by FieldProblem or FieldTooLarge, which carries the same number.
 * EncodeWord and DecodeWord are a separate pair for names. Nothing here keeps state between calls.
 */
#include "formats/text_format.h"

#include <cstring>

#include "base/byte_classes.h"
#include "base/error.h"
#include "formats/word_scan.h"
#include "hits/numbers.h"

namespace hitsweep {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The count goes on past kMostFields while offsets are stored only up to it, so a caller can tell
// how many fields a long line has but can't look up the later ones. An empty line has one empty
// field; "a\tb" gives 0 to 1 and 2 to 3.
TabFields SplitTabs(std::string_view line) {
  TabFields fields;
  fields.line = line.data();
  std::size_t from = 0;
  // The field from `from` ends at `to`.
  const auto end_field = [&](std::size_t to) {
    if (fields.count < TabFields::kMostFields) {
      fields.begin[fields.count] = from;
      fields.end[fields.count] = to;
    }
    ++fields.count;
    from = to + 1;
  };
  const char* const bytes = line.data();
  std::size_t at = 0;
  for (; at + 8 <= line.size(); at += 8) {
    // Each tab leaves one set bit within its byte, so the lowest set bit's position divided by 8
    // is the tab's offset in the word, and clearing that bit moves on to the next tab.
    for (std::uint64_t tabs = BytesEqual(LoadLineWord(bytes + at), '\t'); tabs != 0;
         tabs &= tabs - 1) {
      end_field(at + static_cast<std::size_t>(std::countr_zero(tabs)) / 8);
    }
  }
  // The last bytes, fewer than 8, are taken singly so that no word is loaded past the line's end.
  for (; at < line.size(); ++at) {
    if (bytes[at] == '\t') end_field(at);
  }
  end_field(line.size());
  return fields;
}

std::string TooFewFields(std::string_view format, std::size_t count, std::size_t least) {
  return std::string(format) + " line has " + std::to_string(count) +
         (count == 1 ? " field" : " fields") + ", expected at least " + std::to_string(least) +
         " (tab-separated)";
}

std::string FieldProblem(std::string_view format, std::size_t n, std::string_view name,
                         std::string_view found, std::string_view expected) {
  return std::string(format) + " field " + std::to_string(n) + " (" + std::string(name) + ") is '" +
         ShownText(found) + "', expected " + std::string(expected);
}

std::string FieldTooLarge(std::string_view format, std::size_t n, std::string_view name,
                          std::string_view found) {
  return std::string(format) + " field " + std::to_string(n) + " (" + std::string(name) + ") '" +
         ShownText(found) + "' is larger than " + std::to_string(UINT64_MAX);
}

bool ReadWholeField(std::string_view format, const TabFields& fields, std::size_t n,
                    std::string_view name, std::uint64_t least, std::uint64_t& value,
                    std::string& problem, std::string_view least_is) {
  const std::string_view text = fields(n);
  std::uint64_t read = 0;
  // ParseCoordinate runs only when the short read declines the text, and its status then tells a
  // number too large from text that is no number.
  const FieldStatus status =
      ReadShortWhole(text, read) ? FieldStatus::kOk : ParseCoordinate(text, read);
  const bool whole = status == FieldStatus::kOk;
  if (whole && read >= least) {
    value = read;
    return true;
  }
  if (status == FieldStatus::kOutOfRange) {
    problem = FieldTooLarge(format, n, name, text);
    return false;
  }
  // What the text is not: a whole number at all, or one large enough.
  std::string expected = "a whole number";
  // With `least` 5 and `least_is` "START" this reads "a whole number no less than START, 5".
  if (whole && !least_is.empty()) {
    expected += " no less than " + std::string(least_is) + ", " + std::to_string(least);
  } else if (whole) {
    expected += " from " + std::to_string(least);
  }
  problem = FieldProblem(format, n, name, text, expected);
  return false;
}

// "0" and "10" come back as they are, "007" and "" as empty. Digits aren't checked here.
std::string_view DecimalText(std::string_view text) {
  return text.size() == 1 || (!text.empty() && text.front() != '0') ? text : std::string_view{};
}

bool NotEmptyField(std::string_view format, const TabFields& fields, std::size_t n,
                   std::string_view name, std::string& problem) {
  if (!fields(n).empty()) return true;
  problem = FieldProblem(format, n, name, "", "a name");
  return false;
}

bool BeginsWithWord(std::string_view line, std::string_view word) {
  return line.starts_with(word) &&
         (line.size() == word.size() || IsSpace(static_cast<unsigned char>(line[word.size()])));
}

bool IsBrowserLine(std::string_view line) {
  return BeginsWithWord(line, "track") || BeginsWithWord(line, "browser");
}

bool IsColumnName(std::string_view text) { return !text.empty() && !IsNumberValue(text); }

bool IsBlank(std::string_view line) {
  for (const char c : line) {
    if (!IsSpace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// `out` needs room for three bytes per byte of text, and for one when the text is empty. No NUL is
// written; the returned end gives the length. "a b" becomes "a%20b".
char* EncodeWord(std::string_view text, bool escape_percent, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (text.empty()) {
    *out++ = '.';
    return out;
  }
  if (AllPlain(text.data(), text.size(), escape_percent)) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsSpace(byte) || (escape_percent && c == '%')) {
      *out++ = '%';
      *out++ = kHex[byte >> 4];
      *out++ = kHex[byte & 15];
    } else {
      *out++ = c;
    }
  }
  return out;
}

// A '%' without two hex digits after it is copied as it stands. Output is never longer than
// `word`, which DecodeWord relies on for its buffer.
char* DecodeWordTo(std::string_view word, char* out) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size() && HexDigit(word[i + 1]) >= 0 &&
        HexDigit(word[i + 2]) >= 0) {
      *out++ = static_cast<char>(HexDigit(word[i + 1]) * 16 + HexDigit(word[i + 2]));
      i += 2;
    } else {
      *out++ = word[i];
    }
  }
  return out;
}

// Appends to `out`, so `word` must not point into it: the resize may move its bytes.
void DecodeWord(std::string_view word, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + word.size());
  out.resize(static_cast<std::size_t>(DecodeWordTo(word, out.data() + at) - out.data()));
}

}  // namespace hitsweep
