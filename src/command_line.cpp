#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "byte_classes.h"
#include "error.h"

#ifndef HITSWEEP_VERSION
#define HITSWEEP_VERSION "unknown"
#endif

namespace hitsweep {

namespace {

constexpr std::string_view kFormats = "report, tsv or clusters";

bool ReadFormat(std::string_view text, OutputFormat& format) {
  if (text == "report") {
    format = OutputFormat::kReport;
  } else if (text == "tsv") {
    format = OutputFormat::kTsv;
  } else if (text == "clusters") {
    format = OutputFormat::kClusters;
  } else {
    return false;
  }
  return true;
}

// The whole of `text` as strtod reads a number, whitespace around it allowed.
bool ReadDistance(const std::string& text, double& distance) {
  const char* const begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin) return false;
  while (*end != '\0' && IsSpace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  // A magnitude beyond a double is infinity, as it always was; only the text is checked here.
  distance = value;
  return true;
}

// An argument as it may be shown in a message (see ShownText).
std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(ShownText(text)).push_back('\'');
  return quoted;
}

// The value of the format option `name`: `attached` when the option's own argument holds one,
// otherwise the next argument, which `i` is then moved to. Returns false with `problem` set when
// there is none or it names no format.
bool TakeFormat(std::string_view name, std::optional<std::string_view> attached, int argc,
                const char* const* argv, int& i, OutputFormat& format, std::string& problem) {
  std::string_view value;
  if (attached) {
    value = *attached;
  } else if (i + 1 < argc) {
    value = argv[++i];
  } else {
    problem = "option " + Quoted(name) + " needs a value: " + std::string(kFormats);
    return false;
  }
  if (!ReadFormat(value, format)) {
    problem = "format " + Quoted(value) + " is not " + std::string(kFormats);
    return false;
  }
  return true;
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& problem,
                      bool& usage_line_too) {
  line = CommandLine{};
  usage_line_too = true;
  int i = 1;
  const auto fail = [&problem](std::string message) {
    problem = std::move(message);
    return false;
  };
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" is the hit file
    if (arg.substr(0, 2) == "--") {
      const std::size_t equals = arg.find('=');
      const std::string_view name = arg.substr(0, equals);
      const bool has_value = equals != std::string_view::npos;
      if (name == "--format") {
        const std::optional<std::string_view> attached =
            has_value ? std::optional(arg.substr(equals + 1)) : std::nullopt;
        if (!TakeFormat(name, attached, argc, argv, i, line.format, problem)) return false;
        continue;
      }
      bool* flag = name == "--help"      ? &line.help
                   : name == "--quiet"   ? &line.quiet
                   : name == "--version" ? &line.version
                                         : nullptr;
      if (flag == nullptr) return fail("unknown option " + Quoted(name));
      if (has_value) return fail("option " + Quoted(name) + " takes no value");
      *flag = true;
      continue;
    }
    // Short options, bundled or apart; -f takes the rest of the argument or the next one.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char option = arg[k];
      if (option == 'h') {
        line.help = true;
      } else if (option == 'q') {
        line.quiet = true;
      } else if (option == 'f') {
        const std::optional<std::string_view> attached =
            k + 1 < arg.size() ? std::optional(arg.substr(k + 1)) : std::nullopt;
        if (!TakeFormat("-f", attached, argc, argv, i, line.format, problem)) return false;
        break;
      } else {
        return fail("unknown option " + Quoted(std::string("-") + option));
      }
    }
  }
  if (line.help || line.version) return true;
  if (argc - i != 2) {
    problem.clear();
    return false;
  }
  line.path = argv[i];
  line.distance_text = argv[i + 1];
  if (!ReadDistance(line.distance_text, line.distance)) {
    usage_line_too = false;
    return fail("distance " + Quoted(line.distance_text) + " is not a number");
  }
  return true;
}

std::string UsageLine(const char* program) {
  return "Usage: " + ShownName(program != nullptr ? program : "") + " hit_file distance";
}

std::string HelpText() {
  return "Usage: hitsweep [OPTIONS] HIT_FILE DISTANCE\n"
         "\n"
         "Clusters hits (six whitespace-separated fields: name, sequence, orientation, start,\n"
         "end, value) into single-linkage clusters, one sweep per sequence and orientation, and\n"
         "writes the clusters to standard output.\n"
         "\n"
         "Arguments:\n"
         "  HIT_FILE             the hit file, plain, gzip or bgzip; - is standard input\n"
         "  DISTANCE             a hit joins a cluster it overlaps or lies within DISTANCE of\n"
         "\n"
         "Options:\n"
         "  -f, --format FORMAT  report (the default: a block per cluster), tsv (the hits with\n"
         "                       their cluster number) or clusters (one line per cluster)\n"
         "  -q, --quiet          no progress lines on standard error (errors are still written)\n"
         "  -h, --help           this text\n"
         "      --version        the version\n"
         "  --                   ends the options\n"
         "\n"
         "Exit status: 0 the run was complete, 1 usage error, 2 the hit file could not be read\n"
         "or was malformed, memory ran out, or the output could not be written.\n"
         "\n"
         "Example:\n"
         "  hitsweep --format tsv hits.txt 10 > hits-with-clusters.tsv\n";
}

std::string VersionText() { return std::string("hitsweep ") + HITSWEEP_VERSION + "\n"; }

std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./+-:=,@%") == std::string::npos;
  if (plain) return text;
  if (!ShownAsItIs(text)) {
    // Bytes a message does not show as they are: the $'...' quoting of bash, zsh, ksh and POSIX
    // shells since 2024, whose \xNN escapes are ShownName's.
    std::string word = "$'";
    for (const char c : ShownName(text)) {
      if (c == '\'') word += '\\';
      word += c;
    }
    return word + "'";
  }
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace hitsweep
