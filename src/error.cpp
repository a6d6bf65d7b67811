#include "error.h"

namespace hitsweep {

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
