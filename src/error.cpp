/*
 * Escapes and shortens field text for messages, and joins an error's file, line and description
 * into one.
 */
#include "error.h"

namespace hitsweep {

std::string ShownText(std::string_view field) {
  constexpr std::size_t kMaxShown = 64;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t i = 0; i < field.size() && i < kMaxShown; ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    // Escaping the backslash itself keeps escapes unambiguous: a tab becomes \x09, a typed \x09
    // becomes \x5cx09.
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

std::string ErrorMessage(const Error& error) {
  std::string message = "hitsweep: ";
  if (!error.file.empty()) {
    message += error.file;
    if (error.line != 0) message.append(":").append(std::to_string(error.line));
    message += ": ";
  }
  message += error.what;
  return message;
}

}  // namespace hitsweep
