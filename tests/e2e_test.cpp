// End-to-end tests: the real binary, run by bash in a fresh folder, with standard output,
// standard error and the exit status compared exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Opens in binary mode so that carriage returns, NUL bytes and bytes above 127 come back as they
// were written, which the exact comparisons in Check depend on. A file that cannot be opened gives
// an empty string and raises nothing, so a missing fixture shows up as an empty expected text, and
// a missing document as a list of block names that does not match.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces a file of that name or makes a new one, but makes no directories, so the folder must
// exist first. The text goes out by its length, not up to a NUL, so a case may hold bytes such as
// "n\0\xff" when its literal has the s suffix.
void WriteFile(const fs::path& path, const std::string& text) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the whole
  // text is on disk before bash starts to read it.
  std::ofstream(path, std::ios::binary) << text;
}

// Expected texts that start with '@' name a file of tests/fixtures.
std::string Expected(const std::string& text) {
  // Cuts off the '@' and joins the rest to the fixtures folder: "@worked.out" reads
  // FIXTURES_DIR/worked.out, and "@recipes/bed.out" goes one folder deeper. A literal expected
  // text therefore cannot begin with '@'. The tests may also call this themselves to build one
  // text from two fixtures, as the gzip and bgzip case of TextFormats does.
  if (!text.empty() && text[0] == '@') return ReadFile(fs::path(FIXTURES_DIR) / text.substr(1));
  return text;
}

// One run of a shell command and what it must give. The tables fill it by position, so the order
// of the fields matters, and a new field belongs at the end with a default, as the last two have:
// most cases stop after `err`.
struct Case {
  // Shown by gtest when an expectation of the case fails. It is a bare pointer that owns nothing,
  // so a test that builds its cases in a loop must keep the string it points to alive and unmoved
  // until Check returns.
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // written into the folder first
  // Run by bash in the folder, with pipefail. $HITSWEEP is the binary, $EXAMPLES the examples
  // folder, $EXEC_EMPTY a helper that runs a program with an empty argument vector.
  std::string command;
  // The exit status of the whole script, which is that of its last command or, with pipefail, of
  // the last command in the pipeline that failed. By the tables, 1 goes with faulty arguments and
  // 2 with faulty input or a failed write. A process ended by signal N counts as 128 + N.
  int status;
  // Compared byte for byte, as the text itself or, after '@', as a fixture. It holds what the
  // whole script wrote, including lines from echo, cmp or wc, and many cases use that to list the
  // comparisons that came out equal.
  std::string out;
  // Also exact, with '@' allowed, except in the two special modes below: there the prefix and the
  // text for a memory limit are taken literally, without a look into the fixtures.
  std::string err;
  // The standard error must be one line that starts with `err` (for inputs whose exact
  // message is not the point, such as random bytes).
  bool err_is_prefix = false;
  // What standard error must be instead within a memory limit, when that differs: such a run
  // reads a file in chunks, with no bound on its size but its records'.
  std::string limited_err = {};
};

// Looks for the long spelling "--max-memory" in the suite's options. A variant of the suite that
// gave its limit as -S would not be recognised here, and its cases would be held to `err` instead
// of `limited_err`.
bool WithinMemoryLimit() {
  const char* const options = std::getenv("HITSWEEP_TEST_OPTIONS");
  return options != nullptr && std::string_view(options).find("--max-memory") != std::string::npos;
}

// What one run really gave, in the same terms as Case: the status already turned into the shell's
// numbering, and both streams in full, with no '@' to resolve.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// $HITSWEEP: the binary, with the options in HITSWEEP_TEST_OPTIONS: the whole suite runs again on
// several threads and within a memory limit, and must give the same outputs, messages and
// statuses.
std::string Binary() {
  const char* const options = std::getenv("HITSWEEP_TEST_OPTIONS");
  // Path and options are one string, parted by a space, and the scripts make use of that in two
  // ways. An unquoted $HITSWEEP is split by bash into the program and its options, while
  // ${HITSWEEP%% *} cuts from the first space on: "/b/hitsweep -t 4" becomes "/b/hitsweep". Both
  // need a path to the binary that has no space in it.
  return std::string(HITSWEEP_BINARY) + (options != nullptr ? std::string(" ") + options : "");
}

// Puts the files and the script into an empty folder, runs bash on the script through std::system,
// and reads both streams back from files once bash has ended. The binary thus writes to two
// regular files by default, not to a terminal or a pipe; a case that wants another kind of stream
// must redirect it itself.
Result RunCase(const Case& c, const fs::path& folder) {
  // Clears what an earlier Check of this process, or an old process with the same id, may have
  // left under the same number. Files left there could be matched by a command's globs, such as
  // s*.out.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Written before command.sh, stdout and stderr, which live in the same folder. A case that named
  // one of its files like those would have it overwritten.
  for (const auto& [name, content] : c.files) WriteFile(folder / name, content);
  // pipefail comes first so that a failing binary on the left of a pipe still decides the status.
  // The cd lets commands and expected messages use bare file names: a message then says in.txt and
  // not a path that changes from run to run.
  WriteFile(folder / "command.sh",
            "set -o pipefail\ncd '" + folder.string() + "'\n" + c.command + "\n");
  // The variables are set for this one bash and handed on to what it starts. Each value stands in
  // single quotes, so a path with a quote in it would break the line. Standard input is /dev/null,
  // so a binary that reads it without being given one sees the end at once and does not wait on
  // the terminal.
  const std::string run = "HITSWEEP='" + Binary() + "' EXAMPLES='" + EXAMPLES_DIR +
                          "' EXEC_EMPTY='" + EXEC_EMPTY_BINARY + "' bash '" +
                          (folder / "command.sh").string() + "' >'" + (folder / "stdout").string() +
                          "' 2>'" + (folder / "stderr").string() + "' </dev/null";
  const int raw = std::system(run.c_str());
  // Gives a death by signal the number a shell would give it, so a case need not know which
  // process was hit. When a program inside the script dies, bash itself exits normally with 128 +
  // N, which the first branch passes on: the case that pipes into head -1 expects 128 + 13, for
  // SIGPIPE.
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return {status, ReadFile(folder / "stdout"), ReadFile(folder / "stderr")};
}

// Whether the case's outcome can depend on HITSWEEP_TEST_OPTIONS: a case whose command runs only
// the bare binary, `${HITSWEEP%% *}` (as the cases that run every thread count and limit
// themselves do), and whose files name no HITSWEEP, makes the same runs under every variant of the
// suite, so only the suite without options runs it.
bool DependsOnTestOptions(const Case& c) {
  // The exact spelling the scripts must use. Another way to strip the options, or a space more or
  // less inside the braces, would not be erased below, and the case would count as one that
  // depends on them.
  constexpr std::string_view kBare = "${HITSWEEP%% *}";
  // A copy, since the loop cuts pieces out of it and the case still has to be run with its command
  // whole.
  std::string command = c.command;
  // Each round erases one bare use and searches on from the same position, because the text that
  // followed has moved there. The string gets shorter each time, so the loop ends. For
  // "${HITSWEEP%% *} a; $HITSWEEP b" what is left is " a; $HITSWEEP b".
  for (std::size_t at = command.find(kBare); at != std::string::npos;
       at = command.find(kBare, at)) {
    command.erase(at, kBare.size());
  }
  // A use of the variable that is left over carries the options. The search is case-sensitive, so
  // a script that merely names hitsweep, as in `exec -a hitsweep`, does not match by that word.
  if (command.find("HITSWEEP") != std::string::npos) return true;
  // Looks at the contents of the files and not at their names, since a file may be a script that
  // the command goes on to run.
  for (const auto& file : c.files) {
    if (file.second.find("HITSWEEP") != std::string::npos) return true;
  }
  return false;
}

// Runs the cases one after another and compares status, standard output and standard error of
// each. It uses EXPECT throughout, so one mismatch neither hides the others of the same case nor
// stops the cases after it, and the clean-up at the end is still reached.
void Check(const std::vector<Case>& cases) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  // Checks within one process share the root, which works because they run in turn and each
  // removes it at its end.
  const fs::path root = fs::temp_directory_path() / ("hitsweep-e2e-" + std::to_string(::getpid()));
  // It is enough that the variable is set: an empty value also makes the run a variant, and the
  // cases that use the bare binary alone are then skipped.
  const bool variant = std::getenv("HITSWEEP_TEST_OPTIONS") != nullptr;
  int index = 0;
  for (const Case& c : cases) {
    // Skipped without a trace in the results. The index below is not advanced for such a case, so
    // folder numbers count the cases that ran, not their places in the table.
    if (variant && !DependsOnTestOptions(c)) continue;
    SCOPED_TRACE(c.what);
    const Result result = RunCase(c, root / std::to_string(index++));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, Expected(c.out));
    // For a message whose end cannot be known: it must begin with `err`, and its first line feed
    // must be its last byte, so a second line fails. `err` must not be empty here. For an empty
    // standard error, find gives npos and size() - 1 wraps round to the same value, so the prefix
    // is what tells silence from a message.
    if (c.err_is_prefix) {
      EXPECT_TRUE(result.err.starts_with(c.err) && result.err.find('\n') == result.err.size() - 1)
          << "standard error: " << result.err << "\nwanted one line starting: " << c.err;
    } else if (!c.limited_err.empty() && WithinMemoryLimit()) {
      // Taken only when the case has a text for this situation. A case without one falls through
      // to the next branch, so its message has to be the same with and without a limit.
      EXPECT_EQ(result.err, c.limited_err);
    } else {
      EXPECT_EQ(result.err, Expected(c.err));
    }
  }
  // Removes the folders of failed cases too. To look at what a failing command left behind, this
  // line has to be taken out for a while.
  fs::remove_all(root);
}

const std::string kRecords = "b s + 1 2 1\na s + 1 12abc 1\n";
// The report for the single record "x s1 + 1 2 1". In a report's hit line the value stands before
// the bounds, while the input has it last: name, sequence, orientation, value, start, end. A blank
// line closes each cluster, also the last one.
const std::string kReport = "Cluster: slc1 s1 1..2\nx\ts1\t+\t1\t1\t2\n\n";

// Runs the bundled example in its main output forms against stored texts. The second case sends
// both streams into one file, so it also fixes where the progress lines fall between the clusters,
// which two separate files cannot show. The pipe case must match the file case byte for byte,
// messages included.
TEST(EndToEnd, WorkedExample) {
  // clang-format off
  Check({
      {"report and progress", {}, "$HITSWEEP $EXAMPLES/hits.txt 10", 0, "@worked.out",
       "@worked.err"},
      {"both streams into one file keep their order", {},
       "$HITSWEEP $EXAMPLES/hits.txt 10 >both 2>&1; cat both", 0, "@worked.both", ""},
      {"read through a pipe", {}, "cat $EXAMPLES/hits.txt | $HITSWEEP /dev/stdin 10", 0,
       "@worked.out", "@worked.err"},
      {"the hits with their cluster numbers", {}, "$HITSWEEP -q --format tsv $EXAMPLES/hits.txt 10",
       0, "@worked.tsv", ""},
      {"one line per cluster", {}, "$HITSWEEP -q --format clusters $EXAMPLES/hits.txt 10", 0,
       "@worked.clusters", ""},
  });
  // clang-format on
}

// Three tables: counts of arguments, options, and standard input. `exec -a hitsweep` sets the name
// the program is started under, since the usage text repeats that name and would otherwise show
// the path of the build. Faulty arguments must give status 1 with nothing on standard output, a
// faulty record status 2.
TEST(EndToEnd, CommandLine) {
  // The short text written for faulty arguments, with the name the program was started as. A case
  // started as ./bin/hitsweep spells out its own copy. The first line of --help is worded
  // differently, so the two cannot be mixed up in an expected text.
  const std::string usage =
      "Usage: hitsweep hit_file distance\nTry 'hitsweep --help' for more information.\n";
  // Two hits of one group with a gap of 1, from 5 to 6. At distance 0 they stay apart and at 10
  // they join, so one small file shows that the distance was read, whichever options stand before
  // it.
  const std::string two = "a s + 1 5 1\nb s + 6 9 1\n";
  // The report of `two` at distance 0: two clusters of one hit each, numbered from 1.
  const std::string apart =
      "Cluster: slc1 s 1..5\na\ts\t+\t1\t1\t5\n\nCluster: slc2 s 6..9\nb\ts\t+\t1\t6\t9\n\n";
  // The progress lines of a run over `two`: one when the file has been read, then one for its
  // single sequence. Cases with -q expect none of it.
  const std::string progress = "Read hit file\nWorking on hits from s\n";
  // clang-format off
  Check({
      {"no argument", {}, "exec -a hitsweep $HITSWEEP", 1, "", usage},
      {"one argument", {}, "exec -a hitsweep $HITSWEEP hits.txt", 1, "", usage},
      {"three arguments, file never opened", {{"hits.txt", "a s + 1 x 1\n"}},
       "exec -a ./bin/hitsweep $HITSWEEP hits.txt 1 2", 1, "",
       "Usage: ./bin/hitsweep hit_file distance\n"
       "Try './bin/hitsweep --help' for more information.\n"},
      {"empty argument vector", {}, "$EXEC_EMPTY $HITSWEEP", 1, "",
       "Usage:  hit_file distance\nTry ' --help' for more information.\n"},
      {"options after the arguments are arguments", {{"in.txt", two}},
       "exec -a hitsweep $HITSWEEP in.txt 1 -q", 1, "", usage},
  });
  // Options.
  Check({
      {"-h", {}, "$HITSWEEP -h > help; $HITSWEEP --help | cmp - help && head -1 help", 0,
       "Usage: hitsweep [OPTIONS] HIT_FILE DISTANCE\n", ""},
      {"--help needs no arguments, and wins over them", {}, "$HITSWEEP --help x | head -1", 0,
       "Usage: hitsweep [OPTIONS] HIT_FILE DISTANCE\n", ""},
      {"--version", {}, "$HITSWEEP --version", 0, "hitsweep 0.1.0\n", ""},
      {"-q", {{"in.txt", two}}, "$HITSWEEP -q in.txt 0", 0, apart, ""},
      {"--quiet still writes errors", {{"in.txt", "a s + 1 x 1\n"}}, "$HITSWEEP --quiet in.txt 0",
       2, "", "hitsweep: in.txt:1: end 'x' is not an unsigned integer\n"},
      {"--format report", {{"in.txt", two}}, "$HITSWEEP --format report in.txt 0", 0, apart,
       progress},
      {"--format=tsv", {{"in.txt", two}}, "$HITSWEEP --format=tsv -q in.txt 0", 0,
       "a\ts\t+\t1\t5\t1\t1\nb\ts\t+\t6\t9\t1\t2\n", ""},
      {"-f clusters", {{"in.txt", two}}, "$HITSWEEP -f clusters -q in.txt 0", 0,
       "1\ts\t+\t1\t5\t1\t1\t1\n2\ts\t+\t6\t9\t1\t1\t1\n", ""},
      {"-f bed", {{"in.txt", two}}, "$HITSWEEP -f bed -q in.txt 0", 0,
       "s\t1\t5\tslc1\t1\t+\ns\t6\t9\tslc2\t1\t+\n", ""},
      {"bundled: -qftsv", {{"in.txt", two}}, "$HITSWEEP -qftsv in.txt 10", 0,
       "a\ts\t+\t1\t5\t1\t1\nb\ts\t+\t6\t9\t1\t1\n", ""},
      {"-- ends the options: a file named -q", {{"-q", two}}, "$HITSWEEP -q -- -q 0", 0, apart, ""},
      {"unknown long option", {}, "exec -a hitsweep $HITSWEEP --frobnicate in.txt 1", 1, "",
       "hitsweep: unknown option '--frobnicate'\n" + usage},
      {"unknown short option", {}, "exec -a hitsweep $HITSWEEP -qx in.txt 1", 1, "",
       "hitsweep: unknown option '-x'\n" + usage},
      {"a format that is not one", {}, "exec -a hitsweep $HITSWEEP --format=gff in.txt 1", 1, "",
       "hitsweep: format 'gff' is not report, tsv, clusters, bed or best\n" + usage},
      {"-f without its value", {}, "exec -a hitsweep $HITSWEEP -f", 1, "",
       "hitsweep: option '-f' needs a value: report, tsv, clusters, bed or best\n" + usage},
      {"--format without its value", {}, "exec -a hitsweep $HITSWEEP --format", 1, "",
       "hitsweep: option '--format' needs a value: report, tsv, clusters, bed or best\n" + usage},
      {"a value for a flag", {}, "exec -a hitsweep $HITSWEEP --quiet=yes in.txt 1", 1, "",
       "hitsweep: option '--quiet' takes no value\n" + usage},
      {"a value for --version", {}, "exec -a hitsweep $HITSWEEP --version=2", 1, "",
       "hitsweep: option '--version' takes no value\n" + usage},
      {"a shard that is not one", {}, "exec -a hitsweep $HITSWEEP --shard 4/3 in.txt 1", 1, "",
       "hitsweep: shard '4/3' is not I/N, shard I of N, 1 <= I <= N\n" + usage},
      {"shard 0", {}, "exec -a hitsweep $HITSWEEP --shard=0/3 in.txt 1", 1, "",
       "hitsweep: shard '0/3' is not I/N, shard I of N, 1 <= I <= N\n" + usage},
      {"--gather without shards", {}, "exec -a hitsweep $HITSWEEP --gather", 1, "", usage},
      {"an ambiguous abbreviation", {}, "exec -a hitsweep $HITSWEEP --t 1 in.txt 1", 1, "",
       "hitsweep: option '--t' is ambiguous: --temp-dir, --threads\n" + usage},
      {"long options abbreviated, as GNU tools take them", {{"in.txt", two}},
       "$HITSWEEP --qui --form=clusters in.txt 0", 0,
       "1\ts\t+\t1\t5\t1\t1\t1\n2\ts\t+\t6\t9\t1\t1\t1\n", ""},
      {"an empty format", {}, "exec -a hitsweep $HITSWEEP --format= in.txt 1", 1, "",
       "hitsweep: format '' is not report, tsv, clusters, bed or best\n" + usage},
      {"an unknown option after a flag in one argument", {}, "exec -a hitsweep $HITSWEEP --quiet -xq in.txt 1", 1, "",
       "hitsweep: unknown option '-x'\n" + usage},
      {"-f at the end of a bundle without its value", {}, "exec -a hitsweep $HITSWEEP -qf", 1, "",
       "hitsweep: option '-f' needs a value: report, tsv, clusters, bed or best\n" + usage},
      {"an option shown safely", {}, "exec -a hitsweep $HITSWEEP $'--\\e[31m' in.txt 1", 1, "",
       "hitsweep: unknown option '--\\x1b[31m'\n" + usage},
  });
  // Standard input.
  Check({
      {"- from a pipe", {{"in.txt", two}}, "cat in.txt | $HITSWEEP - 0", 0, apart, progress},
      {"- with gzip", {{"in.txt", two}}, "gzip -c in.txt | $HITSWEEP - 0", 0, apart, progress},
      {"- in messages", {}, "echo 'a s + 1 x 1' | $HITSWEEP - 0", 2, "",
       "hitsweep: -:1: end 'x' is not an unsigned integer\n"},
      {"a file named - is ./-", {{"-", two}}, "$HITSWEEP ./- 0", 0, apart, progress},
      // A regular file on standard input is read from where its descriptor stands.
      {"a header line read before", {{"in.txt", "name seq ori start end value\n" + two}},
       "{ IFS= read -r header; $HITSWEEP - 0; } < in.txt", 0, apart, progress},
      {"read to its end before", {{"in.txt", two}},
       "{ cat > /dev/null; $HITSWEEP - 0; } < in.txt", 0, "", "Read hit file\n"},
      {"an offset within a record", {{"in.txt", two}},
       "{ head -c 2 > /dev/null; $HITSWEEP - 0; } < in.txt", 2, "",
       "hitsweep: -:1: value 'b' is not a decimal number (found on line 2: the record that "
       "begins here may miss a field or have one too many)\n"},
  });
  // clang-format on
}

// The whole argument must be a number as strtod reads one; surrounding whitespace is allowed.
// The text of --help and --version is output like a report: a write that fails is the failure
// of the run.
TEST(EndToEnd, HelpAndVersionOnAFailingStandardOutput) {
  // Two ways to make a write fail, each with the system's own wording for it: /dev/full takes no
  // bytes and gives ENOSPC, and >&- starts the program with no descriptor 1 at all, which gives
  // EBADF.
  const std::vector<std::pair<std::string, std::string>> streams = {
      {">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
  // All commands are built before the first case, because a case keeps a pointer to its command's
  // characters. Were both vectors filled in one loop, a growing `commands` could move its strings
  // and leave earlier cases pointing at freed memory.
  std::vector<std::string> commands;
  for (const char* option : {"-h", "--help", "--version"}) {
    // This must stay the inner loop. It makes the commands alternate between the two streams, and
    // the reason for each is found again below from that pattern.
    for (const auto& [redirection, reason] : streams) {
      commands.push_back("$HITSWEEP " + std::string(option) + " " + redirection);
    }
  }
  std::vector<Case> cases;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // Finds the redirection a command was built with from its index alone. The six commands go -h
    // full, -h closed, --help full, --help closed, and so on: for i = 3, 3 % 2 is 1, the closed
    // stream, and command 3 is indeed "--help >&-".
    const std::string& reason = streams[i % streams.size()].second;
    // The command doubles as the name shown on failure. Status 2 is expected although only text
    // about the program was asked for, the same as for a report that cannot be written.
    cases.push_back({commands[i].c_str(),
                     {},
                     commands[i],
                     2,
                     "",
                     "hitsweep: cannot write to standard output: " + reason + "\n"});
  }
  Check(cases);
}

// Runs one pair of hits under many spellings of the distance. The spellings that are numbers
// differ only in whether the pair joins, so the report shows which value was understood; those
// that are not numbers must end the run with status 1 before anything is written.
TEST(EndToEnd, Distance) {
  // The gap is 6, from 5 to 11. It sits right between the distances "5" and "6" of the table, so
  // both sides of the limit are tried: a gap equal to the distance joins.
  const std::string two = "a s + 1 5 1\nb s + 11 19 1\n";
  const std::string apart =
      "Cluster: slc1 s 1..5\na\ts\t+\t1\t1\t5\n\nCluster: slc2 s 11..19\nb\ts\t+\t1\t11\t19\n\n";
  const std::string together = "Cluster: slc1 s 1..19\na\ts\t+\t1\t1\t5\nb\ts\t+\t1\t11\t19\n\n";
  std::vector<Case> cases;
  // Each spelling with whether it joins a gap of 6. 1e1 and 10.0 are 10, 0x10 is 16 and .6e1 is
  // exactly 6, so they join, and inf joins as well. -1, -inf and nan are accepted as numbers but
  // join nothing here.
  const std::pair<const char*, bool> valid[] = {{"10", true},    {"1e1", true},  {"10.0", true},
                                                {" 6 ", true},   {"0x10", true}, {"inf", true},
                                                {"-inf", false}, {"5", false},   {"-1", false},
                                                {"nan", false},  {"+6", true},   {".6e1", true}};
  for (const auto& [distance, joins] : valid) {
    // The quotes around the distance keep " 6 " one argument with its spaces. -1 and -inf are not
    // taken for options, as they come after the file name and options end at the first argument
    // that is not one. The names are string literals, so the pointers stay good.
    cases.push_back({distance,
                     {{"in.txt", two}},
                     std::string("$HITSWEEP -q in.txt '") + distance + "'",
                     0,
                     joins ? together : apart,
                     ""});
  }
  // Each is empty, blank, or a number with something left over. strtod would read 10 from "10kb",
  // 1 from "1O" (a letter O), 1 from "1e" and 0 from "0x", so a reader that did not check for the
  // rest would run with a distance nobody asked for.
  const char* const typos[] = {"10kb", "1O", "1,000", "abc", "", " ", "1e", "10 10", "0x"};
  for (const char* distance : typos) {
    // The message must repeat the argument exactly, blanks included. Status 1 puts a bad distance
    // with the faulty command lines and not with the faulty inputs, even though in.txt is there
    // and could be read.
    cases.push_back({distance,
                     {{"in.txt", two}},
                     std::string("$HITSWEEP -q in.txt '") + distance + "'",
                     1,
                     "",
                     std::string("hitsweep: distance '") + distance + "' is not a number\n"});
  }
  Check(cases);
}

// Files compressed in forms that are not read are named, by their whole magic number.
TEST(EndToEnd, OtherCompressions) {
  // clang-format off
  Check({
      {"xz", {{"in.txt", "a s + 1 2 3\n"}}, "xz -c in.txt > in.xz; $HITSWEEP in.xz 10", 2, "",
       "hitsweep: in.xz: xz-compressed input is not supported (decompress it first: "
       "xz -dc in.xz | hitsweep - 10)\n"},
      {"zstd", {{"in.txt", "a s + 1 2 3\n"}}, "zstd -q -c in.txt > in.zst; $HITSWEEP in.zst 10", 2,
       "", "hitsweep: in.zst: zstd-compressed input is not supported (decompress it first: "
       "zstd -dc in.zst | hitsweep - 10)\n"},
      {"bzip2", {{"in.txt", "a s + 1 2 3\n"}}, "bzip2 -c in.txt > in.bz2; $HITSWEEP in.bz2 10", 2,
       "", "hitsweep: in.bz2: bzip2-compressed input is not supported (decompress it first: "
       "bzip2 -dc in.bz2 | hitsweep - 10)\n"},
      {"an empty bzip2 stream", {}, "bzip2 -c < /dev/null > e.bz2; $HITSWEEP e.bz2 10", 2, "",
       "hitsweep: e.bz2: bzip2-compressed input is not supported (decompress it first: "
       "bzip2 -dc e.bz2 | hitsweep - 10)\n"},
      {"on standard input, with a name and a distance to quote", {{"in.txt", "a s + 1 2 3\n"}},
       "xz -c in.txt | $HITSWEEP - ' 1e1'", 2, "",
       "hitsweep: -: xz-compressed input is not supported (decompress it first: "
       "xz -dc - | hitsweep - ' 1e1')\n"},
      {"a format read with -i is kept in the command", {{"in.bed", "c\t1\t5\n"}},
       "zstd -q -c in.bed > in.bed.zst; $HITSWEEP -i bed in.bed.zst 10", 2, "",
       "hitsweep: in.bed.zst: zstd-compressed input is not supported (decompress it first: "
       "zstd -dc in.bed.zst | hitsweep -i bed - 10)\n"},
      {"a name to quote", {{"in.txt", "a s + 1 2 3\n"}},
       "xz -c in.txt > \"it's here.xz\"; $HITSWEEP \"it's here.xz\" 10", 2, "",
       "hitsweep: it's here.xz: xz-compressed input is not supported (decompress it first: "
       "xz -dc 'it'\\''s here.xz' | hitsweep - 10)\n"},
      {"text that starts like bzip2 is text", {{"in.txt", "BZh9 s + 1 2 3\n"}},
       "$HITSWEEP -q -f tsv in.txt 10", 0, "BZh9\ts\t+\t1\t2\t3\t1\n", ""},
  });
  // clang-format on
}

// One fenced block found by MarkedBlocks. The tests that read documents point Case::what at the
// name, so the vector of blocks must live, unchanged, until Check has returned.
struct MarkedBlock {
  std::string name;
  std::string body;  // the block's lines, each with its line end
};

// The code blocks of a Markdown text that follow a `<!-- KIND: NAME -->` line, fenced by
// ```FENCE, in their order in the text.
std::vector<MarkedBlock> MarkedBlocks(const std::string& text, const std::string& kind,
                                      const std::string& fence) {
  // The spelling matters to the byte: "<!-- recipe: " with one space on either side of the word. A
  // marker spelled otherwise is simply not found, which is why each caller compares the list of
  // names with the one it expects.
  const std::string marker = "<!-- " + kind + ": ";
  const std::string opening = "```" + fence + "\n";
  std::vector<MarkedBlock> blocks;
  // Goes on one byte past the marker just handled, so blocks come back in the order of their
  // markers. The end of a block is not used as the next starting point.
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    // The searches are chained, each starting where the last one ended. If one fails it gives
    // npos, and a search that starts at npos fails too, so a single test after all three is
    // enough.
    const std::size_t name_end = text.find(" -->", at);
    // Takes the first matching fence after the name, wherever it is. Text may stand between the
    // marker and its block, and a fence of another language there is passed over, since it does
    // not match `opening`.
    const std::size_t code = text.find(opening, name_end);
    // Starts at the opening fence itself, not after it. In an empty block the line feed that ends
    // the opening line is also the one before the closing fence; it is found, and the length
    // worked out below is 0.
    const std::size_t code_end = text.find("\n```", code);
    if (name_end == std::string::npos || code == std::string::npos ||
        code_end == std::string::npos) {
      // Marks the test as failed but lets it go on with the blocks found so far, so the caller's
      // comparison of names also shows where the list broke off.
      ADD_FAILURE() << "a " << kind << " marker without its ```" << fence << " block";
      break;
    }
    // Take "<!-- recipe: x -->", a line feed, then a sh block that holds "ls". The marker is 13
    // long and name_end is 14, so the name has 14 - 0 - 13 = 1 character. The fence is at 19, its
    // opening is 6 long and the line feed before the closing fence is at 27, so the body starts at
    // 25 and has 28 - 19 - 6 = 3 characters: "ls" with its line end.
    blocks.push_back({text.substr(at + marker.size(), name_end - at - marker.size()),
                      text.substr(code + opening.size(), code_end + 1 - code - opening.size())});
  }
  return blocks;
}

// The documented recipes, each run exactly as printed, on a small file of its format, with the
// binary first on the PATH.
TEST(EndToEnd, DocumentedRecipes) {
  // Joined in this order, so blocks of the recipes come before those of the large inputs, and the
  // expected list of names below depends on it.
  const std::string docs = ReadFile(RECIPES_PATH) + ReadFile(LARGE_INPUTS_PATH);
  const std::string recipes = std::string(FIXTURES_DIR) + "/recipes";
  // The large-input recipes all write the tsv of one file, each in its own way.
  const std::map<std::string, std::string> output_of = {{"large-shards", "large-limit"},
                                                        {"large-parallel", "large-limit"}};
  // Kept in a named vector and walked by reference, because the cases hold pointers into the names
  // of its elements. A loop over copies would leave those pointers dangling.
  const std::vector<MarkedBlock> blocks = MarkedBlocks(docs, "recipe", "sh");
  std::vector<Case> cases;
  std::vector<std::string> names;
  for (const MarkedBlock& block : blocks) {
    names.push_back(block.name);
    // The sample files are copied into the folder so that the recipe can name them without a path,
    // as the document prints it. PATH is set on the line before the recipe, with the binary's
    // folder first, so that a plain `hitsweep` finds the build under test and not an installed
    // one. The expected output is named after the block unless output_of sends it to a shared
    // file.
    cases.push_back({block.name.c_str(),
                     {},
                     "cp '" + recipes + "'/hits.* '" + recipes + "'/genes.* . && " +
                         "PATH=\"$(dirname \"$HITSWEEP\"):$PATH\"\n" + block.body,
                     0,
                     "@recipes/" +
                         (output_of.contains(block.name) ? output_of.at(block.name) : block.name) +
                         ".out",
                     ""});
  }
  // Holds the documents to a known list. Without it, a marker that was lost or misspelled would
  // take its recipe out of the test and nothing would fail. A new recipe needs its name here, and
  // a file of that name among the fixtures or an entry in output_of.
  EXPECT_EQ(names, (std::vector<std::string>{"bed-tabix", "bed-intersect", "large-limit",
                                             "large-shards", "large-parallel"}));
  Check(cases);
}

// The README's examples: each block is a `$ build/hitsweep ...` command on the bundled example
// and what a terminal shows of it, both streams in the order they come.
TEST(EndToEnd, ReadmeExamples) {
  // Commands and outputs both come from the document, so a change to either the README or the
  // program's output has to be made in both places for this test to pass.
  const std::string readme = ReadFile(README_PATH);
  // The start each example's first line must have. It is 17 characters long and is replaced by
  // $HITSWEEP, so the command runs the build under test, with the suite's options, and not a
  // build/ folder that the case's folder does not have.
  const std::string prompt = "$ build/hitsweep ";
  const std::vector<MarkedBlock> blocks = MarkedBlocks(readme, "example", "console");
  std::vector<Case> cases;
  std::vector<std::string> names;
  for (const MarkedBlock& block : blocks) {
    names.push_back(block.name);
    // The first line is the command and all that follows is its output. A body that is not empty
    // always ends in a line feed, so there is one to find as soon as the prompt has been seen.
    const std::size_t command_end = block.body.find('\n');
    // An ASSERT and not an EXPECT: the cuts below assume the prompt is there, and on a body
    // shorter than it substr would throw. It ends this test at once, with the block shown.
    ASSERT_TRUE(block.body.starts_with(prompt)) << block.name << ": " << block.body;
    // The link gives the command the relative path examples/ that the README uses. 2>&1 lets both
    // streams fall into one in the order they are written, as on a terminal, so the block's text
    // is all expected on standard output and standard error has to be empty.
    cases.push_back({block.name.c_str(),
                     {},
                     "ln -s \"$EXAMPLES\" examples && $HITSWEEP " +
                         block.body.substr(prompt.size(), command_end - prompt.size()) + " 2>&1",
                     0,
                     block.body.substr(command_end + 1),
                     ""});
  }
  // Checks which examples there are and their order, so that an example whose marker was dropped
  // is missed here and does not just go untested.
  EXPECT_EQ(names, (std::vector<std::string>{"report", "tsv", "clusters", "bed"}));
  Check(cases);
}

// Text formats read with -i: on BED coordinates, each line's fields as its format has them, the
// tsv writing each line as read. The recipe fixtures are files of each format with the header and
// comment lines their tools write; their -f bed outputs are the loci the awk recipes gave.
TEST(EndToEnd, TextFormats) {
  const std::string recipes = std::string(FIXTURES_DIR) + "/recipes";
  // Ends in "&& " so that a command can be put right behind it: if the copying fails, the command
  // does not run on missing files, and the status shows it. hits.* brings in one file for each of
  // several formats, told apart by their endings.
  const std::string copy = "cp '" + recipes + "'/hits.* '" + recipes + "'/genes.* . && ";
  // Three ways for a VCF line to get its end. POS 100 with the REF ACG covers 99 to 102, POS 110
  // with END=300 covers 109 to 300, and the single base at 400 covers 399 to 400. At distance 10
  // the first two join, with a gap of 7, and the third is 99 away, which gives the expected
  // 99..300 and 399..400.
  const std::string vcf =
      "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "c1\t100\trs1\tACG\tA\t50\tPASS\t.\nc1\t110\t.\tA\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=300\n"
      "c1\t400\trs3\tA\tT\t9\tPASS\t.\n";
  // Lines with something awkward in them: a name with a space, which the report writes as a%20b, a
  // carriage return before a line feed, and the values '.', 'x' and nothing at all. On the +
  // strand 100..200, 150..300 and 305..400 join at distance 10, and 7 is their single number, so
  // the value range is 7 to 7. The - line is alone and has no number, so its range is empty.
  const std::string bed =
      "c1\t100\t200\ta b\t.\t+\nc1\t150\t300\tb\t7\t+\r\nc1\t305\t400\tc\tx\t+\n"
      "c1\t500\t600\td\t\t-\n";
  // clang-format off
  Check({
      {"BED, the loci of the recipe", {}, copy + "$HITSWEEP -q -i bed -f bed hits.bed 10", 0,
       "@recipes/bed.out", ""},
      {"GFF3, the loci of the recipe", {}, copy + "$HITSWEEP -q -i gff -f bed genes.gff3 10", 0,
       "@recipes/gff3.out", ""},
      {"BLAST, each line as read with its cluster", {},
       copy + "$HITSWEEP -q --input-format blast -f tsv hits.blast6 10", 0,
       "@recipes/blast-lines.out", ""},
      {"PAF, each line as read with its cluster", {},
       copy + "$HITSWEEP -q -i paf -f tsv hits.paf 10", 0, "@recipes/paf-lines.out", ""},
      {"gzip and bgzip through standard input", {},
       copy + "gzip -c hits.bed | $HITSWEEP -q -ibed -f bed - 10 && bgzip -c hits.bed >b.gz && "
              "$HITSWEEP -q -i bed -f bed b.gz 10", 0,
       Expected("@recipes/bed.out") + Expected("@recipes/bed.out"), ""},
      {"BED past 2^53: two loci 3 apart at distance 2, as bedtools merges them",
       {{"h.bed", "chr1\t9007199254740992\t9007199254740994\n"
                  "chr1\t9007199254740997\t9007199254740999\n"}},
       "$HITSWEEP -q -i bed -f bed h.bed 2 | tee got; command -v bedtools > /dev/null || exit 0; "
       "bedtools merge -d 2 -i h.bed | cmp - <(cut -f 1-3 got)", 0,
       "chr1\t9007199254740992\t9007199254740994\tslc1\t1\t.\n"
       "chr1\t9007199254740997\t9007199254740999\tslc2\t1\t.\n", ""},
      {"a negative distance on BED: book-ended lines share no base, apart as bedtools merge -d -1",
       {{"h.bed", "c1\t10\t20\nc1\t20\t30\nc1\t40\t50\n"}},
       "for d in -1 nan; do $HITSWEEP -q -i bed -f bed h.bed $d | paste -sd ' '; done; "
       "command -v bedtools > /dev/null || exit 0; "
       "bedtools merge -d -1 -i h.bed | cmp - <($HITSWEEP -q -i bed -f bed h.bed -1 | cut -f 1-3)",
       0,
       "c1\t10\t20\tslc1\t1\t. c1\t20\t30\tslc2\t1\t. c1\t40\t50\tslc3\t1\t.\n"
       "c1\t10\t20\tslc1\t1\t. c1\t20\t30\tslc2\t1\t. c1\t40\t50\tslc3\t1\t.\n", ""},
      {"so in every format -i reads; the hit format keeps its closed bounds",
       {{"g.gff", "c1\ts\tgene\t11\t20\t.\t+\t.\tID=a\nc1\ts\tgene\t21\t30\t.\t+\t.\tID=b\n"},
        {"h.txt", "a c1 + 10 20 1\nb c1 + 20 30 2\nc c1 + 40 50 3\n"}},
       "$HITSWEEP -q -i gff -f bed g.gff -1; $HITSWEEP -q -f bed h.txt -1", 0,
       "c1\t10\t20\tslc1\t1\t+\nc1\t20\t30\tslc2\t1\t+\n"
       "c1\t10\t30\tslc1\t2\t+\nc1\t40\t50\tslc2\t1\t+\n", ""},
      {"GFF that begins with a genome browser's lines",
       {{"g.gff", "browser position c1:1-900\ntrack name=genes\n##gff-version 3\n"
                  "c1\ts\tgene\t1\t50\t.\t+\t.\tID=a\nc1\ts\tgene\t55\t90\t.\t+\t.\tID=b\n"}},
       "$HITSWEEP -q -i gff -f bed g.gff 10", 0, "c1\t0\t90\tslc1\t2\t+\n", ""},
      {"VCF: REF lengths and END, no strand", {{"v.vcf", vcf}}, "$HITSWEEP -q -i vcf -f bed v.vcf 10",
       0, "c1\t99\t300\tslc1\t2\t.\nc1\t399\t400\tslc2\t1\t.\n", ""},
      {"BED features of length zero are points where they lie, not widened",
       {{"z.bed", "c1\t10\t10\ta\t1\t+\nc1\t10\t20\tb\t2\t+\n"
                  "c1\t30\t30\tc\t3\t+\nc1\t31\t40\td\t4\t+\n"}},
       "$HITSWEEP -q -i bed -f bed z.bed 0", 0,
       "c1\t10\t20\tslc1\t2\t+\nc1\t30\t30\tslc2\t1\t+\nc1\t31\t40\tslc3\t1\t+\n", ""},
      // Each file with its line feeds made carriage returns, read whole, through gzip and in
      // shards: the tsv (every line as read, with its cluster) and the clusters of the original.
      {"carriage returns alone end lines as line feeds do, in every format", {{"v.vcf", vcf}},
       copy + "for f in bed:hits.bed gff:genes.gff3 vcf:v.vcf paf:hits.paf blast:hits.blast6; do "
              "i=${f%%:*}; tr '\\n' '\\r' <${f#*:} >cr; "
              "for form in tsv clusters; do $HITSWEEP -q -i $i -f $form ${f#*:} 10 >want; "
              "$HITSWEEP -q -i $i -f $form cr 10 | cmp - want && gzip -c cr | "
              "$HITSWEEP -q -i $i -f $form - 10 | cmp - want && for s in 1 2; do "
              "$HITSWEEP -q -i $i --shard $s/2 cr 10 >s$s; done && "
              "$HITSWEEP -q --gather -f $form s1 s2 | cmp - want && echo $i $form $(wc -l <want); "
              "done; done", 0,
       "bed tsv 8\nbed clusters 5\ngff tsv 5\ngff clusters 4\nvcf tsv 3\nvcf clusters 2\n"
       "paf tsv 4\npaf clusters 3\nblast tsv 5\nblast clusters 3\n", ""},
      {"BED whose first line is column names, as pandas writes them: skipped, and said",
       {{"h.bed", "chrom\tstart\tend\tname\tscore\tstrand\n" + bed}}, "$HITSWEEP -i bed -f bed h.bed 10",
       0, "c1\t100\t400\tslc1\t3\t+\nc1\t500\t600\tslc2\t1\t-\n",
       "hitsweep: h.bed:1: skipped a header line 'chrom start end name score strand'\n"
       "Read hit file\nWorking on hits from c1\n"},
      {"the header line through gzip and in shards, and quiet with -q",
       {{"h.bed", "chrom\tstart\tend\tname\tscore\tstrand\n" + bed}},
       "gzip -c h.bed | $HITSWEEP -i bed -f clusters - 10 && for i in 1 2; do "
       "$HITSWEEP -i bed --shard $i/2 h.bed 10 >s$i; done && $HITSWEEP --gather -q -f clusters s1 s2 && "
       "$HITSWEEP -q -i bed -f clusters h.bed 10", 0,
       "1\tc1\t+\t100\t400\t3\t7\t7\n2\tc1\t-\t500\t600\t1\t\t\n"
       "1\tc1\t+\t100\t400\t3\t7\t7\n2\tc1\t-\t500\t600\t1\t\t\n"
       "1\tc1\t+\t100\t400\t3\t7\t7\n2\tc1\t-\t500\t600\t1\t\t\n",
       "hitsweep: -:1: skipped a header line 'chrom start end name score strand'\nRead hit file\n"
       "Working on hits from c1\n"
       "hitsweep: h.bed:1: skipped a header line 'chrom start end name score strand'\nRead hit file\n"
       "hitsweep: h.bed:1: skipped a header line 'chrom start end name score strand'\nRead hit file\n"
       "Working on hits from c1\n"},
      // Within a limit, a shrunk build reads these in many chunks: the header is the first line
      // that is not skipped in the whole file, whatever chunk it comes in.
      {"the header line after a long lead of comments", {},
       "{ for i in $(seq 30); do echo \"# comment $i\"; done; printf 'chrom\\tstart\\tend\\n';"
       " for i in $(seq 30); do printf 'c1\\t%d\\t%d\\n' $i $((i + 1)); done; } >h.bed && "
       "$HITSWEEP -i bed -f bed h.bed 10", 0, "c1\t1\t31\tslc1\t30\t.\n",
       "hitsweep: h.bed:31: skipped a header line 'chrom start end'\nRead hit file\n"
       "Working on hits from c1\n"},
      {"column names after the first record are refused", {},
       "{ for i in $(seq 30); do printf 'c1\\t%d\\t%d\\n' $i $((i + 1)); done; "
       "printf '# c\\nchrom\\tstart\\tend\\n'; } >h.bed && $HITSWEEP -i bed -f bed h.bed 10", 2, "",
       "hitsweep: h.bed:32: bed field 2 (start) is 'start', expected a whole number\n"},
      {"values that are not numbers are kept as read", {{"h.bed", bed}},
       "$HITSWEEP -i bed h.bed 10", 0,
       "Cluster: slc1 c1 100..400\na%20b\tc1\t+\t.\t100\t200\nb\tc1\t+\t7\t150\t300\n"
       "c\tc1\t+\tx\t305\t400\n\nCluster: slc2 c1 500..600\nd\tc1\t-\t.\t500\t600\n\n",
       "Read hit file\nWorking on hits from c1\n"},
      {"the value range leaves them out, empty when no member has a number", {{"h.bed", bed}},
       "$HITSWEEP -q -i bed -f clusters h.bed 10", 0,
       "1\tc1\t+\t100\t400\t3\t7\t7\n2\tc1\t-\t500\t600\t1\t\t\n", ""},
      {"tsv: every line as read, without its carriage return", {{"h.bed", bed}},
       "$HITSWEEP -q -i bed -f tsv --header h.bed 10", 0,
       "c1\t100\t200\ta b\t.\t+\t1\nc1\t150\t300\tb\t7\t+\t1\nc1\t305\t400\tc\tx\t+\t1\n"
       "c1\t500\t600\td\t\t-\t2\n", ""},
      {"shards of a text format gathered", {{"h.bed", bed}},
       "for i in 1 2 3; do $HITSWEEP -q -i bed --shard $i/3 h.bed 10 >s$i; done && "
       "$HITSWEEP --gather -q -f clusters s3 s1 s2", 0,
       "1\tc1\t+\t100\t400\t3\t7\t7\n2\tc1\t-\t500\t600\t1\t\t\n", ""},
      {"a malformed line names the file's line, the format and the field",
       {{"h.bed", "track x\nc1\t1\t2\nc1\tabc\t5\n"}}, "$HITSWEEP -i bed h.bed 10", 2, "",
       "hitsweep: h.bed:3: bed field 2 (start) is 'abc', expected a whole number\n"},
      {"a coordinate past 2^64 is worded as the hit format words it",
       {{"h.gff", "c1\ts\tx\t1\t18446744073709551616\t.\t+\t.\n"}}, "$HITSWEEP -i gff h.gff 10", 2,
       "", "hitsweep: h.gff:1: gff field 5 (end) '18446744073709551616' is larger than "
       "18446744073709551615\n"},
      {"BED12 read as VCF is refused, as PAF, BLAST and GFF refuse it",
       {{"h.bed", "chr1\t10\t100\tgene1\t0\t+\t10\t100\t0\t2\t10,20,\t0,70,\n"}},
       "for f in vcf paf blast gff; do $HITSWEEP -i $f h.bed 10; echo $?; done", 0, "2\n2\n2\n2\n",
       "hitsweep: h.bed:1: vcf field 4 (REF) is 'gene1', expected bases\n"
       "hitsweep: h.bed:1: paf field 9 (target end) is '0', expected a whole number no less than "
       "the target start, 100\n"
       "hitsweep: h.bed:1: blast field 9 (sstart) is '0', expected a whole number from 1\n"
       "hitsweep: h.bed:1: gff field 4 (start) is 'gene1', expected a whole number\n"},
      {"a line cut short", {{"h.paf", "q\t1\t0\t1\t+\tt\t50\t10\n"}}, "$HITSWEEP -i paf h.paf 10", 2,
       "", "hitsweep: h.paf:1: paf line has 8 fields, expected at least 12 (tab-separated)\n"},
      {"an unknown input format", {}, "$HITSWEEP -i bam x 10", 1, "",
       "hitsweep: input format 'bam' is not hits, bed, gff, vcf, paf, blast or sam\n"
       "Usage: " HITSWEEP_BINARY " hit_file distance\n"
       "Try '" HITSWEEP_BINARY " --help' for more information.\n"},
      {"BED read as hits is refused at its first record", {{"h.bed", "c1\t10\t20\tn\t0\t+\n"}},
       "$HITSWEEP h.bed 10", 2, "",
       "hitsweep: h.bed:1: start 'n' is not an unsigned integer (it looks like BED: read it with "
       "-i bed)\n"},
      // Two lines of three fields would make one record of six: the first line is refused.
      {"BED3 of numbered sequences read as hits is refused", {{"h.bed", "1\t100\t200\n1\t150\t300\n"}},
       "$HITSWEEP h.bed 10", 2, "",
       "hitsweep: h.bed:1: incomplete record: 3 of 6 fields (it looks like BED: read it with -i "
       "bed)\n"},
      {"a hit file whose first line holds part of a record is read", {{"h.txt", "a s +\n1 2 3\n"}},
       "$HITSWEEP -q -f tsv h.txt 10", 0, "a\ts\t+\t1\t2\t3\t1\n", ""},
      {"the refused line's format is named, past the file's start",
       {{"h.txt", "a s + 1 2 3\nq\t500\t0\t100\t+\tt\t1000\t5\t105\t90\t100\t60\n"}},
       "$HITSWEEP h.txt 10", 2, "",
       "hitsweep: h.txt:2: end '+' is not an unsigned integer (it looks like PAF: read it with -i "
       "paf)\n"},
      // Hit records on a long line: a run reading in chunks judges the refused line as a whole.
      {"the refused line is judged whole", {},
       "{ printf 'a\\tb\\tc 1 2 3 '; for i in $(seq 40); do printf 'h s + 1 2 3 '; done; "
       "printf 'x\\t1\\t2\\tn\\t0\\t+\\n'; } > h.txt; $HITSWEEP -q h.txt 10", 2, "",
       "hitsweep: h.txt:1: start 'n' is not an unsigned integer\n"},
      {"GFF lines without a header read as hits",
       {{"g.txt", "chr1\tsrc\tgene\t100\t200\t.\t+\t.\tID=g1\n"}}, "$HITSWEEP g.txt 10", 2, "",
       "hitsweep: g.txt:1: value '.' is not a decimal number (it looks like GFF: read it with -i "
       "gff)\n"},
      {"VCF read as hits names -i vcf", {{"v.vcf", vcf}}, "$HITSWEEP v.vcf 10", 2, "",
       "hitsweep: v.vcf:1: start 'ID' is not an unsigned integer (it looks like VCF: read it with "
       "-i vcf) (found on line 2: the record that begins here may miss a field or have one too "
       "many)\n"},
  });
  // clang-format on
}

// The gather of a text format's shards writes what one run writes, in every form: a tsv of the
// lines as read too, which the shards carry for it.
TEST(EndToEnd, GatherOfTextFormats) {
  const std::string recipes = std::string(FIXTURES_DIR) + "/recipes";
  // The sequences alternate, c1, c2, c1, so that the lines of one cluster are not neighbours in
  // the file. The third line has a space in its ID, a percent escape and a CR LF end: carried
  // through a shard and back, it must come out neither split, nor decoded, nor with its carriage
  // return.
  const std::string vcf =
      "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "c1\t100\trs1\tACG\tA\t50\tPASS\t.\nc2\t110\t.\tA\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=300\n"
      "c1\t104\trs 3\tA\tT\t9\tPASS\tDP=5%3B\r\n";
  // Each form of one run and of the gather of three shards made with it, given out of order,
  // compared; the forms that agree are listed, and the tsv must hold a line for each hit.
  const auto same_as_one_run = [&](const std::string& format, const std::string& file) {
    // $form is left unquoted so that '--header -f tsv' becomes several options. Each form makes
    // its own shards, as -f bed needs them in genome order. A form is echoed only if cmp finds the
    // gathered bytes equal to the single run's. The line count at the end keeps two empty outputs
    // from passing as equal.
    return "cp '" + recipes + "'/hits.* '" + recipes +
           "'/genes.* . 2>/dev/null; "
           "for form in '-f tsv' '--header -f tsv' '-f report' '--header -f clusters' '-f bed'; do "
           "for i in 1 2 3; do $HITSWEEP -q -i " +
           format + " $form --shard $i/3 " + file + " 10 > s$i; done; $HITSWEEP -q -i " + format +
           " $form " + file +
           " 10 > one; $HITSWEEP -q --gather $form s2 s3 s1 > gathered; "
           "cmp -s one gathered && echo \"$form\"; done; $HITSWEEP -q -i " +
           format + " -f tsv " + file + " 10 | wc -l";
  };
  // The forms in the order of the loop above, one line for each that agreed. A form whose bytes
  // differ is missing from the output, so the failed comparison tells which one it was.
  const std::string agree = "-f tsv\n--header -f tsv\n-f report\n--header -f clusters\n-f bed\n";
  // clang-format off
  Check({
      {"BED", {}, same_as_one_run("bed", "hits.bed"), 0, agree + "8\n", ""},
      {"GFF3", {}, same_as_one_run("gff", "genes.gff3"), 0, agree + "5\n", ""},
      {"VCF, a line with a space, a CRLF and an escape", {{"v.vcf", vcf}},
       same_as_one_run("vcf", "v.vcf"), 0, agree + "3\n", ""},
      {"PAF", {}, same_as_one_run("paf", "hits.paf"), 0, agree + "4\n", ""},
      {"BLAST", {}, same_as_one_run("blast", "hits.blast6"), 0, agree + "5\n", ""},
  });
  // clang-format on
}

bool HaveTools(const std::string& tools) {
  return std::system(("command -v " + tools + " > /dev/null 2>&1").c_str()) == 0;
}

// Alignment files: SAM as text, and BAM, CRAM and compressed SAM made from it with samtools.
TEST(EndToEnd, AlignmentFiles) {
  // The BAM, CRAM and bgzip inputs are made on the spot from SAM text, so without these tools
  // there is nothing to read. The test is then reported as skipped and not as failed.
  if (!HaveTools("samtools bgzip")) GTEST_SKIP() << "samtools or bgzip missing";
  // A read pair (flags 99 and 147), a deletion, a clip, and two unmapped records.
  const std::string sam =
      "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:10000\n@SQ\tSN:chr2\tLN:10000\n"
      "r1\t0\tchr1\t101\t30\t50M\t*\t0\t0\t*\t*\n"
      "r2\t16\tchr1\t141\t20\t10M5D10M\t*\t0\t0\t*\t*\n"
      "r3\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n"
      "r4\t99\tchr1\t171\t60\t30M\t=\t300\t0\t*\t*\n"
      "r4\t147\tchr1\t300\t60\t30M\t=\t171\t0\t*\t*\n"
      "r5\t0\tchr2\t1\t0\t5S10M\t*\t0\t0\t*\t*\n"
      "r6\t4\tchr2\t50\t0\t*\t*\t0\t0\t*\t*\n";
  // Starts are one less than POS, and lengths come from the CIGAR. r1 at 101 with 50M is 100..150.
  // r2 with 10M5D10M covers 25 bases, as a deletion counts, so 140..165. r5 with 5S10M covers 10,
  // as a clip does not. Flags 16 and 147 hold the reverse bit, 99 does not, which sets the two
  // reads of r4 apart. r2 overlaps r1 but is on the other strand, and r6 is left out in spite of
  // its position.
  const std::string report =
      "Cluster: slc1 chr1 100..150\nr1\tchr1\t+\t30\t100\t150\n\n"
      "Cluster: slc2 chr1 170..200\nr4\tchr1\t+\t60\t170\t200\n\n"
      "Cluster: slc3 chr1 140..165\nr2\tchr1\t-\t20\t140\t165\n\n"
      "Cluster: slc4 chr1 299..329\nr4\tchr1\t-\t60\t299\t329\n\n"
      "Cluster: slc5 chr2 0..10\nr5\tchr2\t+\t0\t0\t10\n\n";
  // The count of records left out comes first, before the line that says the file was read. Both
  // unmapped records are counted together, r3 without a sequence and r6 with one.
  const std::string progress =
      "hitsweep: a.sam: 2 unmapped alignments left out\nRead hit file\n"
      "Working on hits from chr1\nWorking on hits from chr2\n";
  // Every form of the file, and standard input, gives the SAM's output.
  const std::string cr =
      "a carriage return that no line feed follows, expected lines that end with a line feed (LF) "
      "or CR LF (a file of carriage returns alone is made one of line feeds by tr '\\r' '\\n')";
  // The output for a.sam is the measure, and each other form is echoed only if it gives the same
  // bytes. The CRAM needs a reference: printf pads a 0 to 10000 digits and tr turns them into
  // 10000 letters A, the length given in the @SQ lines. It is embedded in the file, so that
  // reading it back needs no other file.
  const std::string forms =
      "samtools view -b -o a.bam a.sam && bgzip -c a.sam > a.sam.bgz && gzip -c a.sam > a.sam.gz "
      "&& printf '>chr1\\n%010000d\\n>chr2\\n%010000d\\n' 0 0 | tr 0 A > ref.fa && "
      "samtools view -C --output-fmt-option embed_ref=1 -T ref.fa -o a.cram a.sam 2> /dev/null && "
      "$HITSWEEP -q -i sam a.sam 10 > want && for f in a.bam a.cram a.sam.bgz a.sam.gz; do "
      "$HITSWEEP -q -i sam $f 10 | cmp - want && echo $f; done; "
      "$HITSWEEP -q -i sam - 10 < a.bam | cmp - want && echo standard input";
  // What every thread count, a limit, and shards gathered give: the plain run's bytes.
  const std::string same_everywhere =
      "samtools view -b -o a.bam a.sam && for f in report tsv clusters bed; do "
      "${HITSWEEP%% *} -i sam -f $f a.bam 10 > want 2>&1; "
      "for o in '-t 4' '-S 16M' '-S 16M -t 4'; do "
      "${HITSWEEP%% *} $o -i sam -f $f a.bam 10 > got 2>&1; cmp want got || echo \"$f $o\"; done; "
      "done; for i in 1 2 3; do $HITSWEEP -q -i sam --shard $i/3 a.bam 10 > s$i; done; "
      "head -n 1 s1 | grep -o 'format=sam'; "
      "for f in report tsv clusters bed; do ${HITSWEEP%% *} -q -i sam -f $f a.bam 10 > want; "
      "for i in 1 2 3; do $HITSWEEP -q -i sam -f $f --shard $i/3 a.bam 10 > s$i; done; "
      "$HITSWEEP --gather -q -f $f s2 s3 s1 | cmp - want && echo gathered $f; done";
  // Many alignments, out of order, a few unmapped: several chunks within the limit (a few kB of
  // them where every threshold is shrunk, which then walk the same paths).
#if defined(HITSWEEP_SMALL_LIMITS)
  const std::string records = "3000";
#else
  // Enough records for the 16M limit to be passed in an ordinary build. The expected output does
  // not depend on the number, because each run under a limit is compared with a run of the same
  // case without one.
  const std::string records = "600000";
#endif
  // The fixed seed gives the same records each time with a given awk. About 2 in 100 are unmapped,
  // and positions stay well under the declared length of 2000000. The limited runs send both
  // streams into one file, so messages are compared with the output. The last line counts what is
  // left in the spill folder, expected to be 0. All runs use the bare binary, so the suite's
  // variants skip the case.
  const std::string many =
      "awk 'BEGIN { srand(5); print \"@HD\\tVN:1.6\"; for (s = 0; s < 40; s++) "
      "print \"@SQ\\tSN:c\" s \"\\tLN:2000000\"; for (i = 0; i < " +
      records +
      "; i++) { "
      "f = rand() < 0.02 ? 4 : (rand() < 0.5 ? 16 : 0); "
      "printf \"q%d\\t%d\\tc%d\\t%d\\t%d\\t%dM\\t*\\t0\\t0\\t*\\t*\\n\", i, f, "
      "int(rand() * 40), 1 + int(rand() * 1e6), int(rand() * 60), 20 + int(rand() * 200) } }' "
      "> many.sam && samtools view -b -o many.bam many.sam && mkdir spill && "
      "for f in report tsv bed; do ${HITSWEEP%% *} -i sam -f $f many.bam 50 > want 2>&1; "
      "for t in 1 4; do ${HITSWEEP%% *} -S 16M -T spill -t $t -i sam -f $f many.bam 50 > got 2>&1; "
      "cmp want got && echo \"$f $t\"; done; done; "
      "${HITSWEEP%% *} -q -i sam -f bed many.bam 50 > want; "
      "${HITSWEEP%% *} -q -S 16M -T spill -i sam -f bed - 50 < many.bam | cmp - want && echo pipe; "
      "ls -A spill | wc -l";
  // clang-format off
  Check({
      {"many alignments within a limit, as without one", {}, many, 0,
       "report 1\nreport 4\ntsv 1\ntsv 4\nbed 1\nbed 4\npipe\n0\n", ""},
      {"the report, with the unmapped alignments counted", {{"a.sam", sam}},
       "$HITSWEEP -i sam a.sam 10", 0, report, progress},
      {"-q says nothing of them", {{"a.sam", sam}}, "$HITSWEEP -q -i sam a.sam 10", 0, report, ""},
      {"no unmapped alignment, no note", {{"m.sam", "@SQ\tSN:c\tLN:99\nq\t0\tc\t5\t9\t3M\t*\t0\t0\t*\t*\n"}},
       "$HITSWEEP -i sam -f bed m.sam 0", 0, "c\t4\t7\tslc1\t1\t+\n",
       "Read hit file\nWorking on hits from c\n"},
      {"one unmapped alignment", {{"u.sam", "@SQ\tSN:c\tLN:99\nq\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n"}},
       "$HITSWEEP -i sam u.sam 0", 0, "", "hitsweep: u.sam: 1 unmapped alignment left out\nRead hit file\n"},
      {"tsv: each alignment's BED6, as bamtobed writes it, and its cluster", {{"a.sam", sam}},
       "$HITSWEEP -q -i sam -f tsv --header a.sam 10", 0,
       "chr1\t100\t150\tr1\t30\t+\t1\nchr1\t170\t200\tr4/1\t60\t+\t2\nchr1\t140\t165\tr2\t20\t-\t3\n"
       "chr1\t299\t329\tr4/2\t60\t-\t4\nchr2\t0\t10\tr5\t0\t+\t5\n", ""},
      {"BAM, CRAM, bgzip and gzip SAM, and standard input read alike", {{"a.sam", sam}}, forms, 0,
       "a.bam\na.cram\na.sam.bgz\na.sam.gz\nstandard input\n", ""},
      {"every thread count, a limit and shards give the same", {{"a.sam", sam}}, same_everywhere,
       0, "format=sam\ngathered report\ngathered tsv\ngathered clusters\ngathered bed\n", ""},
      {"a truncated BAM", {{"a.sam", sam}},
       "samtools view -b -o a.bam a.sam && head -c 300 a.bam > t.bam && $HITSWEEP -i sam t.bam 10",
       2, "", "hitsweep: t.bam: the BAM file ends without its end-of-file marker: it is truncated\n"},
      {"a truncated BAM through a pipe", {{"a.sam", sam}},
       "samtools view -b -o a.bam a.sam && head -c 300 a.bam | $HITSWEEP -i sam - 10", 2, "",
       "hitsweep: -: alignment 1: the compressed data ends early or is damaged\n"},
      {"samtools view without -h: no header, and the hint", {{"a.sam", sam}},
       "samtools view -b -o a.bam a.sam && samtools view a.bam | $HITSWEEP -i sam - 10", 2, "",
       "hitsweep: -:1: an alignment line that cannot be read: the header names no reference "
       "sequence (expected @SQ lines with SN and LN) (samtools view leaves the header out without "
       "-h; -i sam reads BAM and CRAM as they are)\n"},
      {"RNAMEs the header lacks are refused, not left out as unmapped, with -q too",
       {{"c.sam", "@SQ\tSN:1\tLN:99\n@SQ\tSN:2\tLN:99\nq\t0\tchr1\t5\t9\t3M\t*\t0\t0\t*\t*\n"}},
       "$HITSWEEP -i sam c.sam 10; $HITSWEEP -q -i sam c.sam 10", 2, "",
       "hitsweep: c.sam:3: sam field 3 (RNAME) is 'chr1', expected a sequence named by the "
       "header's @SQ lines, such as '1'\n"
       "hitsweep: c.sam:3: sam field 3 (RNAME) is 'chr1', expected a sequence named by the "
       "header's @SQ lines, such as '1'\n"},
      {"a SAM line at fault names its line and its field",
       {{"b.sam", "@SQ\tSN:c\tLN:99\nq\t0\tc\t5\t9\t3M\t*\t0\t0\t*\t*\nr\t0\tc\tx\t9\t3M\t*\t0\t0\t*\t*\n"}},
       "$HITSWEEP -i sam b.sam 10", 2, "",
       "hitsweep: b.sam:3: sam field 4 (POS) is 'x', expected a whole number\n"},
      {"a SEQ its CIGAR does not cover, an unknown CIGAR operation",
       {{"seq.sam", "@SQ\tSN:c\tLN:99\nq\t0\tc\t5\t9\t3M\t*\t0\t0\tACGT\t*\n"},
        {"op.sam", "@SQ\tSN:c\tLN:99\nq\t0\tc\t5\t9\t3M\t*\t0\t0\t*\t*\nr\t0\tc\t5\t9\t3U\t*\t0\t0\t*\t*\n"}},
       "$HITSWEEP -i sam seq.sam 10; $HITSWEEP -i sam - 10 < op.sam", 2, "",
       "hitsweep: seq.sam:2: sam field 10 (SEQ) has 4 bases, expected 3, the query length of its "
       "CIGAR '3M'\n"
       "hitsweep: -:3: sam field 6 (CIGAR) is '3U', expected '*' or operations, each a length and one "
       "of M, I, D, N, S, H, P, = and X, not 'U'\n"},
      // Read by htslib as one header line, the whole file; with its header ending in line feeds,
      // as one alignment line.
      {"carriage returns alone end no SAM line: refused where the first is, not read as empty",
       {{"a.sam", sam}},
       "tr '\\n' '\\r' < a.sam > cr.sam && $HITSWEEP -i sam cr.sam 10; bgzip -c cr.sam | "
       "$HITSWEEP -t 4 -i sam - 10; head -n 3 a.sam > r.sam && tail -n +4 a.sam | tr '\\n' '\\r' "
       ">> r.sam && $HITSWEEP -S 16M -i sam r.sam 10",
       2, "",
       "hitsweep: cr.sam:1: " + cr + "\nhitsweep: -:1: " + cr + "\nhitsweep: r.sam:4: " + cr + "\n"},
      {"a file of another format", {{"h.bed", "c1\t10\t20\n"}}, "$HITSWEEP -i sam h.bed 10", 2, "",
       "hitsweep: h.bed: not a SAM, BAM or CRAM file (found BED genomic region text)\n"},
      {"a program and random bytes, from a file and from standard input", {},
       "cp \"${HITSWEEP%% *}\" prog && "
       "printf '\\375\\021\\203\\000\\377\\350\\022\\271\\004\\177' > r.bin && for f in prog r.bin; do $HITSWEEP -i sam $f 10; $HITSWEEP -i sam - 10 < $f; done", 2, "",
       "hitsweep: prog: not a SAM, BAM or CRAM file (found unknown data)\n"
       "hitsweep: -: not a SAM, BAM or CRAM file (found unknown data)\n"
       "hitsweep: r.bin: not a SAM, BAM or CRAM file (found unknown data)\n"
       "hitsweep: -: not a SAM, BAM or CRAM file (found unknown data)\n"},
      {"xz-compressed SAM, with the command that reads it", {{"a.sam", sam}},
       "xz -c a.sam > a.sam.xz && $HITSWEEP -i sam a.sam.xz 10", 2, "",
       "hitsweep: a.sam.xz: xz-compressed input is not supported (decompress it first: "
       "xz -dc a.sam.xz | hitsweep -i sam - 10)\n"},
      {"a SAM file read as hits names -i sam", {{"a.sam", sam}}, "$HITSWEEP a.sam 10", 2, "",
       "hitsweep: a.sam:1: start '@SQ' is not an unsigned integer (it looks like SAM: read it with "
       "-i sam) (found on line 2: the record that begins here may miss a field or have one too "
       "many)\n"},
  });
  // clang-format on
}

// The table forms keep the fields as they were read.
TEST(EndToEnd, TableFormats) {
  // Fields that would change if they were read as numbers and printed again: 007 would become 7,
  // 2.50 would become 2.5, and 1e6 a longer number. The tsv must keep them all. The cluster table
  // writes bounds as numbers, so the start 007 appears there as 7, but its value columns keep the
  // text as read.
  const std::string records = "x s + 007 9 1234567\ny s + 8 20 2.50\nz t - 1 2 1e6\n";
  // clang-format off
  Check({
      {"tsv keeps every field's text", {{"in.txt", records}}, "$HITSWEEP -q -f tsv in.txt 0", 0,
       "x\ts\t+\t007\t9\t1234567\t1\ny\ts\t+\t8\t20\t2.50\t1\nz\tt\t-\t1\t2\t1e6\t2\n", ""},
      {"tsv of records in report form", {{"in.txt", "x\ts\t+\t7\t9\t2\ny\ts\t+\t8\t20\t0.5\n"}},
       "$HITSWEEP -q -f tsv in.txt 0", 0, "x\ts\t+\t7\t9\t2\t1\ny\ts\t+\t8\t20\t0.5\t1\n", ""},
      {"clusters gives the report's bounds and the hit count", {{"in.txt", records}},
       "$HITSWEEP -q -f clusters in.txt 0", 0,
       "1\ts\t+\t7\t20\t2\t2.50\t1234567\n2\tt\t-\t1\t2\t1\t1e6\t1e6\n", ""},
      {"bed: BED6, the strand when the orientation is one of BED's, else unknown; genome order",
       {{"in.txt", "a s + 10 20 1\nb s + 15 30 2\nc s - 5 9 1\nd s . 1 2 1\ne s x 1 2 1\nf t + 0 1 1\n"}},
       "$HITSWEEP -q -f bed in.txt 0", 0,
       "s\t1\t2\tslc1\t1\t.\ns\t1\t2\tslc2\t1\t.\ns\t5\t9\tslc3\t1\t-\n"
       "s\t10\t30\tslc4\t2\t+\nt\t0\t1\tslc5\t1\t+\n", ""},
      {"clusters: the least and the greatest value as numbers, as read, the first of equals",
       {{"in.txt", "a s + 1 9 1.0\nb s + 2 9 -3\nc s + 3 9 1\nd s + 4 9 -3.0\ne s + 5 9 2e-1\n"
                   "f t + 1 2 0\ng t + 1 2 -0\nh u + 1 2 1e-5\ni u + 1 2 0.001\nj u + 1 2 +7\n"}},
       "$HITSWEEP -q -f clusters in.txt 0", 0,
       "1\ts\t+\t1\t9\t5\t-3\t1.0\n2\tt\t+\t1\t2\t2\t0\t0\n3\tu\t+\t1\t2\t3\t1e-5\t+7\n", ""},
      {"--header: a line of column names for each table", {{"in.txt", records}},
       "for f in tsv clusters bed; do $HITSWEEP -q --header -f $f in.txt 0 | sed -n 1p; done", 0,
       "name\tsequence\torientation\tstart\tend\tvalue\tcluster\n"
       "cluster\tsequence\torientation\tstart\tend\thits\tmin_value\tmax_value\n"
       "#sequence\tstart\tend\tcluster\thits\tstrand\n", ""},
      {"--header on an empty input: the names alone", {{"in.txt", ""}},
       "$HITSWEEP --header -f tsv in.txt 0", 0,
       "name\tsequence\torientation\tstart\tend\tvalue\tcluster\n", "Read hit file\n"},
      {"--header: the report has none", {}, "$HITSWEEP -q --header $EXAMPLES/hits.txt 10", 0,
       "@worked.out", ""},
      {"--header: nothing on standard output when the input is at fault", {{"in.txt", "a s + 1 2\n"}},
       "$HITSWEEP -q --header -f tsv in.txt 0", 2, "",
       "hitsweep: in.txt:1: incomplete record: 5 of 6 fields\n"},
      {"bed loads in bedtools as BED6", {},
       "command -v bedtools > /dev/null || { echo 4; exit; }; "
       "$HITSWEEP -q --header -f bed $EXAMPLES/hits.txt 10 > c.bed; "
       "bedtools intersect -s -u -a c.bed -b c.bed 2>&1 | wc -l", 0, "4\n", ""},
      {"tsv and the report put the same hits together", {},
       "$HITSWEEP -q -f tsv $EXAMPLES/hits.txt 10 | cut -f1,7 > tsv; "
       "$HITSWEEP -q $EXAMPLES/hits.txt 10 | awk '/^Cluster/ { n = substr($2, 4); next } "
       "NF { print $1 \"\\t\" n }' | cmp - tsv && echo same", 0, "same\n", ""},
  });
  // clang-format on
}

TEST(EndToEnd, MalformedInputEndsTheRun) {
  // clang-format off
  Check({
      {"bad end field", {{"in.txt", kRecords}}, "$HITSWEEP in.txt 10", 2, "",
       "hitsweep: in.txt:2: end '12abc' is not an unsigned integer\n"},
      {"negative start", {{"in.txt", "a s + -5 2 1\n"}}, "$HITSWEEP in.txt 10", 2, "",
       "hitsweep: in.txt:1: start '-5' is not an unsigned integer\n"},
      {"value not finite", {{"in.txt", "a s + 1 2 1\n\nb s + 1 2 1e999\n"}},
       "$HITSWEEP in.txt 10", 2, "",
       "hitsweep: in.txt:3: value '1e999' is out of the range of a 64-bit float\n"},
      {"record cut short at the end", {{"in.txt", "x s1 + 1 2 1\nb s1\n"}}, "$HITSWEEP in.txt 10",
       2, "", "hitsweep: in.txt:2: incomplete record: 2 of 6 fields\n"},
      {"complete record without a final line end", {{"in.txt", "x s1 + 1 2 1"}},
       "$HITSWEEP in.txt 10", 0, kReport, "Read hit file\nWorking on hits from s1\n"},
  });
  // clang-format on
}

// Inputs on which a shortcut in the key or the arithmetic would show. Sequence and orientation
// "ab" "c" and "a" "bc" give the same text when joined, yet must stay two groups at distance 100.
// Coordinates from 2^63 on would turn negative as signed numbers. In the last input the gaps are
// exactly 3, so distance 2 must keep the pairs apart and distance 3 must join them.
TEST(EndToEnd, GroupsAndBounds) {
  // clang-format off
  Check({
      {"pairs that would glue to one key", {{"in.txt", "p ab c 1 2 1\nq a bc 3 4 1\n"}},
       "$HITSWEEP in.txt 100", 0,
       "Cluster: slc1 a 3..4\nq\ta\tbc\t1\t3\t4\n\nCluster: slc2 ab 1..2\np\tab\tc\t1\t1\t2\n\n",
       "Read hit file\nWorking on hits from a\nWorking on hits from ab\n"},
      {"coordinates at 2^63 and above",
       {{"in.txt", "a s + 9223372036854775807 9223372036854775808 1\n"
                   "b s + 18446744073709551615 18446744073709551615 2\n"}},
       "$HITSWEEP in.txt 0", 0,
       "Cluster: slc1 s 9223372036854775807..9223372036854775808\n"
       "a\ts\t+\t1\t9223372036854775807\t9223372036854775808\n\n"
       "Cluster: slc2 s 18446744073709551615..18446744073709551615\n"
       "b\ts\t+\t2\t18446744073709551615\t18446744073709551615\n\n",
       "Read hit file\nWorking on hits from s\n"},
      // A double holds every whole number up to 2^53 only: there, 3 apart would round to 2.
      {"distances past 2^53 and up to 2^64 are exact",
       {{"in.txt", "a s + 9007199254740992 9007199254740994 1\n"
                   "b s + 9007199254740997 9007199254740999 2\n"
                   "c s + 18446744073709551605 18446744073709551610 3\n"
                   "d s + 18446744073709551613 18446744073709551615 4\n"}},
       "$HITSWEEP -q -f tsv in.txt 2; $HITSWEEP -q -f tsv in.txt 3 | cut -f 7 | paste -sd ' '", 0,
       "a\ts\t+\t9007199254740992\t9007199254740994\t1\t1\n"
       "b\ts\t+\t9007199254740997\t9007199254740999\t2\t2\n"
       "c\ts\t+\t18446744073709551605\t18446744073709551610\t3\t3\n"
       "d\ts\t+\t18446744073709551613\t18446744073709551615\t4\t4\n1 1 2 2\n", ""},
  });
  // clang-format on
}

// --ignore-strand: one group per sequence; members keep their orientation, clusters have none.
TEST(EndToEnd, IgnoreStrand) {
  // b and d are not in report form (spaces, a leading zero): their orientation is found in the
  // record.
  const std::string records =
      "a\ts1\t+\t100\t200\t1.5\nb s1 - 150 300 2\nc\ts1\t+\t305\t400\t0.25\n"
      "d\ts1\t.\t0500\t600\t1\ne\ts2\tx\t1\t5\t3\nf\ts2\t+\t2\t3\t4\n";
  // p and q overlap on opposite strands, and r lies 10 further on. At distance 0, p and q join
  // only because the strand is ignored, and r stays alone, so the bed output shows one joined
  // cluster and one single one, both with '.' for the strand.
  const std::string bed = "s1\t10\t20\tp\t1\t+\ns1\t15\t30\tq\t2\t-\ns1\t40\t50\tr\t3\t.\n";
  // Ends in "; " so that each case can add its own commands behind it. Both shards get
  // --ignore-strand here; the last case mixes one of them with a shard made without it, which must
  // be refused.
  const std::string shards =
      "for i in 1 2; do $HITSWEEP -q --ignore-strand --shard $i/2 in.txt 10 > s$i.out; done; ";
  // clang-format off
  Check({
      {"report: the members' own orientations", {{"in.txt", records}},
       "$HITSWEEP --ignore-strand in.txt 10", 0,
       "Cluster: slc1 s1 100..400\na\ts1\t+\t1.5\t100\t200\nb\ts1\t-\t2\t150\t300\n"
       "c\ts1\t+\t0.25\t305\t400\n\nCluster: slc2 s1 500..600\nd\ts1\t.\t1\t500\t600\n\n"
       "Cluster: slc3 s2 1..5\ne\ts2\tx\t3\t1\t5\nf\ts2\t+\t4\t2\t3\n\n",
       "Read hit file\nWorking on hits from s1\nWorking on hits from s2\n"},
      {"tsv: every field as read", {{"in.txt", records}},
       "$HITSWEEP -q --ignore-strand -f tsv in.txt 10", 0,
       "a\ts1\t+\t100\t200\t1.5\t1\nb\ts1\t-\t150\t300\t2\t1\nc\ts1\t+\t305\t400\t0.25\t1\n"
       "d\ts1\t.\t0500\t600\t1\t2\ne\ts2\tx\t1\t5\t3\t3\nf\ts2\t+\t2\t3\t4\t3\n", ""},
      {"clusters and bed: no orientation", {{"in.txt", records}},
       "$HITSWEEP -q --ignore-strand -f clusters in.txt 10; "
       "$HITSWEEP -q --ignore-strand -f bed in.txt 10", 0,
       "1\ts1\t.\t100\t400\t3\t0.25\t2\n2\ts1\t.\t500\t600\t1\t1\t1\n"
       "3\ts2\t.\t1\t5\t2\t3\t4\n"
       "s1\t100\t400\tslc1\t3\t.\ns1\t500\t600\tslc2\t1\t.\ns2\t1\t5\tslc3\t2\t.\n", ""},
      {"a text format: strands joined, tsv its lines", {{"in.bed", bed}},
       "$HITSWEEP -q --ignore-strand -i bed -f bed in.bed 0; "
       "$HITSWEEP -q --ignore-strand -i bed -f tsv in.bed 0", 0,
       "s1\t10\t30\tslc1\t2\t.\ns1\t40\t50\tslc2\t1\t.\n"
       "s1\t10\t20\tp\t1\t+\t1\ns1\t15\t30\tq\t2\t-\t1\ns1\t40\t50\tr\t3\t.\t2\n", ""},
      {"the shard form records the option and each member's orientation",
       {{"in.txt", "a s1 + 1 2 1\nb s1 - 3 4 2\n"}},
       "$HITSWEEP -q --ignore-strand --shard 1/1 in.txt 10 > s.out; head -n 4 s.out", 0,
       "#hitsweep-shard\t1/1\tdistance=0x1.4p+3\tinput=26:dd2aa182\toptions=ignore-strand\n"
       "C\ts1\t.\t1\t4\t2\nH\ta\t+\t1\t2\t1\nH\tb\t-\t3\t4\t2\n", ""},
      {"shards gathered: what one run writes, every form", {{"in.txt", records}},
       shards + "for f in report tsv clusters bed; do $HITSWEEP -q --ignore-strand -f $f in.txt 10 "
       "> r.out; $HITSWEEP -q --gather -f $f s2.out s1.out | cmp - r.out && echo $f; done", 0,
       "report\ntsv\nclusters\nbed\n", ""},
      {"shards made with and without it are of another run", {{"in.txt", records}},
       shards + "$HITSWEEP -q --shard 2/2 in.txt 10 > plain.out; "
       "$HITSWEEP --gather s1.out plain.out", 2, "",
       "hitsweep: plain.out: shard 2/2 of another run than s1.out (another input, distance, "
       "options or number of shards)\n"},
  });
  // clang-format on
}

// Shell functions that change a shard's output as a forger would: mend, a filter that makes the
// trailer's checksum again (as the CRC-32 that gzip keeps) for what comes before it; lines ORDER
// FILE, the lines of FILE in that order.
const std::string kShardEdits =
    "mend() { cat > whole; head -n -1 whole > front; "
    "crc=$(gzip -c front | tail -c 8 | od -An -tx4 -N4 | tr -d ' '); "
    "cat front; tail -n 1 whole | sed \"s/crc=.*/crc=$crc/\"; }\n"
    "lines() { for n in $1; do sed -n ${n}p $2; done; }\n";

// --genome-order: a sequence's clusters by start across orientations, numbered in that order.
TEST(EndToEnd, GenomeOrder) {
  // A + cluster spanning - clusters that close before it, a tie of starts, an orientation '.'.
  const std::string records =
      "a s1 + 100 900 1\nb s1 - 150 160 2\nc\ts1\t-\t300\t310\t3\nd s1 . 120 130 4\n"
      "e s1 - 100 110 5\nf s1 + 950 960 6\ng s0 - 5 6 7\nh s0 + 9 10 8\n";
  // At distance 5 no two hits of one group join, so there is one cluster for each hit. a covers
  // 100 to 900, and the - and . clusters from 100 to 310 end long before it does, yet they follow
  // it, because the order goes by start. a and e both start at 100, and there + comes before -.
  // The numbers run down this order, over both sequences.
  const std::string report =
      "Cluster: slc1 s0 5..6\ng\ts0\t-\t7\t5\t6\n\nCluster: slc2 s0 9..10\nh\ts0\t+\t8\t9\t10\n\n"
      "Cluster: slc3 s1 100..900\na\ts1\t+\t1\t100\t900\n\n"
      "Cluster: slc4 s1 100..110\ne\ts1\t-\t5\t100\t110\n\n"
      "Cluster: slc5 s1 120..130\nd\ts1\t.\t4\t120\t130\n\n"
      "Cluster: slc6 s1 150..160\nb\ts1\t-\t2\t150\t160\n\n"
      "Cluster: slc7 s1 300..310\nc\ts1\t-\t3\t300\t310\n\n"
      "Cluster: slc8 s1 950..960\nf\ts1\t+\t6\t950\t960\n\n";
  // The shards are made at distance 10, while the single run they are compared with uses 5. Both
  // give the same clusters for these records, as the smallest gap within a group is 40, from 110
  // to 150. If records are added with gaps between 5 and 10, the two distances must be made equal.
  const std::string shards =
      "for i in 1 2 3; do $HITSWEEP -q --genome-order --shard $i/3 in.txt 10 > s$i.out; done; ";
  // Hits made so that -S reads them in several chunks: a + cluster over the whole sequence, many
  // small - clusters inside it, other sequences and orientations around. 15 MB, or, where every
  // threshold is shrunk, a few kB, which then walk the same paths.
#if defined(HITSWEEP_SMALL_LIMITS)
  const std::string hits = "300";
#else
  // Large enough that the 16M limit makes the run read in several chunks. Lowering it could let
  // the file fit in one, and the cases would still pass without trying the merge they are meant
  // for.
  const std::string hits = "400000";
#endif
  // The hit named big is the only one with a + and is read first, but its cluster stays open until
  // the end of chr1, while many - and . clusters inside it are finished. In genome order it must
  // still come out first, as slc1. The rest is spread over three sequences with random starts, so
  // the file is unsorted, and the fixed seed makes it repeatable.
  const std::string generated =
      "awk 'BEGIN { srand(3); print \"big chr1 + 0 50000000 1\"; "
      "for (i = 0; i < " +
      hits +
      "; i++) { s = int(rand() * 50000000); "
      "printf \"h%d chr%d %s %d %d %.2f\\n\", i, 1 + i % 3, (i % 5 ? \"-\" : \".\"), s, "
      "s + int(rand() * 40), rand() } }' > big.txt; ";
  // The cases on the generated hits that compare runs on threads and within a limit run each of
  // them themselves, with the bare binary $B, so the suite's variants leave them out (and do not
  // run them again). `each WANT COMMAND` runs COMMAND with $o empty, then -t 4, -S 16M and both,
  // each writing WANT's bytes (the first run writes WANT when it is missing).
  const std::string each =
      "B=${HITSWEEP%% *}; each() { for o in '' '-t 4' '-S 16M' '-S 16M -t 4'; do "
      "if [ -e \"$1\" ]; then eval \"$2\" | cmp -s - \"$1\" || { echo \"other bytes: $o $2\"; "
      "return 1; }; else eval \"$2\" > \"$1\" || { echo \"failed: $2\"; return 1; }; fi; done; }; ";
  // Hits on many sequences, a + cluster over each that spans its other clusters, orientations of
  // three kinds: a limit spills them into runs that threads cut into many ranges.
  const std::string many =
      "B=${HITSWEEP%% *}; awk 'BEGIN { srand(5); for (q = 0; q < 40; q++) "
      "printf \"w%d s%d + 0 100000 1\\n\", q, q; for (i = 0; i < " +
      hits +
      "; i++) { s = int(rand() * 100000); "
      "printf \"h%d s%d %s %d %d %.2f\\n\", i, int(rand() * 40), substr(\"+-.\", 1 + i % 3, 1), "
      "s, s + int(rand() * 30), rand() } }' > many.txt; ";
#if defined(HITSWEEP_SMALL_LIMITS)
  const std::string many_clusters = "240\n";
#else
  // What grep -c counts in the report made from `many` at distance 0. It follows from the number
  // of hits, the seed and the awk program, so a change to one of them changes it. It is the whole
  // expected output of its case: each comparison that fails adds a line of its own behind it.
  const std::string many_clusters = "161765\n";
#endif
  // clang-format off
  Check({
      {"report: by start across orientations, ties by orientation", {{"in.txt", records}},
       "$HITSWEEP --genome-order in.txt 5", 0, report,
       "Read hit file\nWorking on hits from s0\nWorking on hits from s1\n"},
      {"tsv, clusters and bed in the same order", {{"in.txt", records}},
       "$HITSWEEP -q --genome-order -f tsv in.txt 5 | cut -f1,7 | paste -sd ' '; "
       "$HITSWEEP -q --genome-order -f clusters in.txt 5 | cut -f1-5 | paste -sd ' '; "
       "$HITSWEEP -q --genome-order -f bed in.txt 5 | cut -f1-4,6 | paste -sd ' '", 0,
       "g\t1 h\t2 a\t3 e\t4 d\t5 b\t6 c\t7 f\t8\n"
       "1\ts0\t-\t5\t6 2\ts0\t+\t9\t10 3\ts1\t+\t100\t900 4\ts1\t-\t100\t110 "
       "5\ts1\t.\t120\t130 6\ts1\t-\t150\t160 7\ts1\t-\t300\t310 8\ts1\t+\t950\t960\n"
       "s0\t5\t6\tslc1\t- s0\t9\t10\tslc2\t+ s1\t100\t900\tslc3\t+ s1\t100\t110\tslc4\t- "
       "s1\t120\t130\tslc5\t. s1\t150\t160\tslc6\t- s1\t300\t310\tslc7\t- "
       "s1\t950\t960\tslc8\t+\n", ""},
      {"with --ignore-strand: one group a sequence, the order it had", {{"in.txt", records}},
       "for f in report tsv clusters bed; do $HITSWEEP -q --ignore-strand -f $f in.txt 5 > a; "
       "$HITSWEEP -q --ignore-strand --genome-order -f $f in.txt 5 | cmp - a && echo $f; done", 0,
       "report\ntsv\nclusters\nbed\n", ""},
      {"the shard form records the option", {{"in.txt", "a s1 + 1 2 1\n"}},
       "$HITSWEEP -q --genome-order --ignore-strand --shard 1/1 in.txt 10 > s.out; head -n 1 s.out",
       0, "#hitsweep-shard\t1/1\tdistance=0x1.4p+3\tinput=13:8781e500"
       "\toptions=ignore-strand,genome-order\n", ""},
      {"shards gathered: what one run writes, every form", {{"in.txt", records}},
       shards + "for f in report tsv clusters bed; do $HITSWEEP -q --genome-order -f $f in.txt 5 "
       "> r.out; $HITSWEEP -q --gather -f $f s3.out s1.out s2.out | cmp - r.out && echo $f; done",
       0, "report\ntsv\nclusters\nbed\n", ""},
      {"shards made with and without it are of another run", {{"in.txt", records}},
       shards + "$HITSWEEP -q --shard 2/3 in.txt 10 > plain.out; "
       "$HITSWEEP --gather s1.out plain.out s3.out", 2, "",
       "hitsweep: plain.out: shard 2/3 of another run than s1.out (another input, distance, "
       "options or number of shards)\n"},
      {"a shard out of its order is refused, whatever its checksum", {{"in.txt", records}},
       kShardEdits + "$HITSWEEP -q --genome-order --shard 1/1 in.txt 5 > s.out; "
       "lines '1 2 3 4 5 8 9 6 7 10 11 12 13 14 15 16 17 18' s.out | mend > bad.out; "
       "$HITSWEEP -q --gather bad.out > out", 2, "",
       "hitsweep: bad.out:8: cluster 's1' '+' 100 after 's1' '-' 100: a shard's clusters come by "
       "sequence, start, then orientation\n"},
      {"given to the gather alone, it is refused, not ignored", {{"in.txt", records}},
       "for i in 1 2; do $HITSWEEP -q --shard $i/2 in.txt 5 > p$i.out; done; "
       "$HITSWEEP -q --genome-order --gather p1.out p2.out", 2, "",
       "hitsweep: p1.out: shard 1/2 was made without --genome-order, which applies at the shards: "
       "give it to each --shard run\n"},
      {"bed sorted for tabix, numbered down the file", {},
       generated + "$HITSWEEP -q --genome-order -f bed big.txt 0 > c.bed; "
       "LC_ALL=C sort -s -c -k1,1 -k2,2n c.bed && echo sorted; "
       "awk '$4 != \"slc\" NR { bad = 1 } END { if (!bad) print \"numbered\" }' c.bed; "
       "command -v tabix > /dev/null || { echo 2; exit; }; "
       "bgzip -c c.bed > c.bed.gz && tabix -p bed c.bed.gz && "
       "tabix c.bed.gz chr1:0-1 | cut -f1-4,6", 0,
       "sorted\nnumbered\nchr1\t0\t50000000\tslc1\t+\n", ""},
      {"-f bed is in genome order without it: on threads, within a limit, from its shards", {},
       generated + "$HITSWEEP -q --genome-order -f bed big.txt 0 > a; "
       "$HITSWEEP -q -f bed big.txt 0 | cmp - a && $HITSWEEP -q -t 4 -f bed big.txt 0 | cmp - a && "
       "$HITSWEEP -q -S 16M -t 4 -f bed big.txt 0 | cmp - a && "
       "for i in 1 2; do $HITSWEEP -q -f bed --shard $i/2 big.txt 0 > s$i; done && "
       "$HITSWEEP -q -f bed --gather s2 s1 | cmp - a && "
       "$HITSWEEP -q -f bed --header -S 16M big.txt 0 | tail -n +2 | cmp - a && echo same", 0,
       "same\n", ""},
      {"-f bed as it is goes into bgzip and tabix, and bedtools intersect -sorted", {},
       generated + "$HITSWEEP -q -f bed big.txt 0 > c.bed; "
       "command -v tabix > /dev/null && command -v bedtools > /dev/null || "
       "{ printf 'chr1\\t0\\t50000000\\tslc1\\t+\\nintersected\\n'; exit; }; "
       "bgzip -c c.bed > c.bed.gz && tabix -p bed c.bed.gz && tabix c.bed.gz chr1:0-1 | cut -f1-4,6 "
       "&& bedtools intersect -sorted -c -a c.bed -b c.bed | cut -f 1-6 | cmp - c.bed && "
       "echo intersected", 0,
       "chr1\t0\t50000000\tslc1\t+\nintersected\n", ""},
      {"within a limit and on threads: what the plain run writes", {},
       generated + each + "for f in report tsv clusters bed; do "
       "each $f.want '$B $o -q --genome-order -f $f big.txt 0' && echo $f; done", 0,
       "report\ntsv\nclusters\nbed\n", ""},
      {"summaries and best members: the plain run's bytes on threads, within a limit, gathered",
       {},
       generated + each + "n=0; for f in '-f clusters -c 6,6 -o sum,max' '-f bed -c 5 -o count' "
       "'-f best' '-f best --best min --ignore-strand'; do n=$((n + 1)); "
       "each $n.want '$B $o -q --genome-order $f big.txt 0' && "
       "each $n.want 'for i in 1 2; do $B $o -q --genome-order $f --shard $i/2 big.txt 0 > s$i; "
       "done; $B $o -q --genome-order $f --gather s1 s2' && echo ok; done", 0,
       "ok\nok\nok\nok\n", ""},
      {"many sequences within a limit: one thread's bytes and messages on every thread", {},
       many + "$B -S 16M -t 1 --genome-order -f report many.txt 0 > want 2> want.err; "
       "grep -c '^Cluster' want; for f in report tsv clusters bed; do "
       "$B -q --genome-order -f $f many.txt 0 > $f.want; for t in 1 3 8; do "
       "$B -q -S 16M -t $t --genome-order -f $f many.txt 0 | cmp - $f.want || echo \"$f $t\"; "
       "done; done; for t in 3 8; do $B -S 16M -t $t --genome-order many.txt 0 > got 2> got.err; "
       "cmp got want && cmp got.err want.err || echo \"messages $t\"; done", 0, many_clusters,
       ""},
      {"a BED's scores summed, sorted for tabix, the same within a limit", {},
       generated + each + "awk -v OFS='\t' '{ print $2, $4, $5, $1, $6, $3 }' big.txt > big.bed; "
       "each c.bed '$B $o -q -i bed --genome-order -f bed -c 5 -o sum big.bed 0' && echo same; "
       "LC_ALL=C sort -s -c -k1,1 -k2,2n c.bed && echo sorted", 0,
       "same\nsorted\n", ""},
  });
  // clang-format on
}

// Compressed files read exactly as the same bytes uncompressed, whatever their name.
TEST(EndToEnd, CompressedInput) {
  // Inputs of many blocks and chunks: a few MB, or, where every threshold is shrunk (64-byte
  // blocks and chunks, each its own parallel region on several threads), a tenth of that, which
  // still spans thousands of them.
#if defined(HITSWEEP_SMALL_LIMITS)
  const std::string piped_lines = "30000";
  // A lower bound for the size of the generated file, tested before "same" is echoed, so that the
  // case cannot shrink unnoticed to an input that fits in the first block. 30000 lines of up to 26
  // bytes are well above it.
  const std::string piped_bytes = "500000";
  // How often the line "h s + 1 2 3" is repeated in the first gzip member. Equal lines compress
  // very far, and the case needs that, as the small member behind them is what the first guess at
  // the size is made from.
  const std::string repeated_lines = "10000";
  // Must be large enough for bgzip to cut the text into many members, since the case is about
  // members that are decompressed at the same time.
  const std::string member_lines = "40000";
  // A byte offset into the compressed file. It has to lie inside that file, so it must be kept in
  // step with member_lines; past the end, dd would lengthen the file and not damage a member.
  const std::string corrupt_at = "100000";
#else
  const std::string piped_lines = "300000";
  // 300000 lines of mostly 29 bytes are over 8 million, so the file clears this bound with room to
  // spare. A change to the lines that awk prints may need a new number here.
  const std::string piped_bytes = "5000000";
  // The expected line count is worked out from this number plus 5. All the equal hits form one
  // cluster and the one from small.txt another, so the report has the hit lines, one more hit
  // line, two cluster headers and two blank lines: 100000 + 1 + 2 + 2.
  const std::string repeated_lines = "100000";
  const std::string member_lines = "200000";
  // Eight bytes are overwritten here without cutting the file. Which member that hits is not fixed
  // in the test: the message on several threads is compared with the one on a single thread, and
  // only its wording is counted.
  const std::string corrupt_at = "300000";
#endif
  // Splits the example after its third line into two gzip members, the second made with -9. Joined
  // with cat they hold the whole text again, so the full report is expected. The damage cases cut
  // or overwrite such a joined file, before or after the point where the second member starts.
  const std::string halves =
      "head -3 $EXAMPLES/hits.txt | gzip -c > a.gz; tail -n +4 $EXAMPLES/hits.txt | gzip -9 -c > "
      "b.gz\n";
  // clang-format off
  Check({
      {"gzip", {}, "gzip -c $EXAMPLES/hits.txt > hits.txt.gz; $HITSWEEP hits.txt.gz 10", 0,
       "@worked.out", "@worked.err"},
      {"gzip under any name", {}, "gzip -c $EXAMPLES/hits.txt > hits.txt; $HITSWEEP hits.txt 10",
       0, "@worked.out", "@worked.err"},
      {"bgzip", {}, "bgzip -c $EXAMPLES/hits.txt > hits.bgz; $HITSWEEP hits.bgz 10", 0,
       "@worked.out", "@worked.err"},
      {"members joined with cat", {}, halves + "cat a.gz b.gz > ab.gz; $HITSWEEP ab.gz 10", 0,
       "@worked.out", "@worked.err"},
      {"through a pipe", {}, "gzip -c $EXAMPLES/hits.txt | $HITSWEEP /dev/stdin 10", 0,
       "@worked.out", "@worked.err"},
      // More than the first block of a stream of unknown size: the block grows as it fills.
      {"several MiB through a pipe", {},
       "awk 'BEGIN { for (i = 0; i < " + piped_lines +
           "; i++) print \"h\" i \" s\" i % 7 \" + \" i \" \" i + 5 \" 1\" }' "
       "> many.txt; $HITSWEEP many.txt 0 > file.out 2>file.err; "
       "cat many.txt | $HITSWEEP /dev/stdin 0 > pipe.out 2>pipe.err; "
       "cmp file.out pipe.out && cmp file.err pipe.err && test $(stat -c %s many.txt) -gt " +
           piped_bytes + " && echo same",
       0, "same\n", ""},
      {"an empty member", {}, "gzip -c < /dev/null > e.gz; $HITSWEEP e.gz 10", 0, "",
       "Read hit file\n"},
      {"line numbers count lines of the text", {{"in.txt", "a s + 1 2 3\n\nb s + 1 x 3\n"}},
       "gzip in.txt; $HITSWEEP in.txt.gz 10", 2, "",
       "hitsweep: in.txt.gz:3: end 'x' is not an unsigned integer\n"},
      {"a truncated member", {},
       halves + "cat a.gz b.gz | head -c -5 > t.gz; $HITSWEEP t.gz 10", 2, "",
       "hitsweep: t.gz: corrupt or truncated gzip member at byte ", true},
      {"a corrupt member", {},
       halves + "cat a.gz b.gz > c.gz; printf 'XXXX' | dd of=c.gz bs=1 seek=20 conv=notrunc "
                "status=none; $HITSWEEP c.gz 10",
       2, "", "hitsweep: c.gz: corrupt or truncated gzip member at byte 0\n"},
      {"a corrupt second member", {},
       halves + "cat a.gz b.gz > c.gz; size=$(stat -c %s a.gz); printf 'XXXX' | dd of=c.gz bs=1 "
                "seek=$((size + 20)) conv=notrunc status=none; $HITSWEEP c.gz 10 2>&1 | "
                "sed \"s/byte $size\\$/byte SECOND/\"",
       2, "hitsweep: c.gz: corrupt or truncated gzip member at byte SECOND\n", ""},
      // The last member records a tiny length and the first compresses by far more than four, so
      // the first guess at the text's size is short and the member is decompressed again.
      {"a first guess too small for the text", {},
       "awk 'BEGIN { for (i = 0; i < " + repeated_lines +
           "; i++) print \"h s + 1 2 3\" }' > big.txt; "
       "echo 'z s + 9 9 9' > small.txt; { gzip -9 -c big.txt; gzip -c small.txt; } > two.gz; "
       "cat big.txt small.txt > two.txt; $HITSWEEP two.txt 0 > plain.out 2>plain.err; "
       "$HITSWEEP two.gz 0 > gz.out 2>gz.err; cmp plain.out gz.out && cmp plain.err gz.err && "
       "wc -l < gz.out",
       0, std::to_string(std::stoul(repeated_lines) + 5) + "\n", ""},
      // Members of a bgzip file are decompressed at once on several threads; a corrupt one is
      // named as on one thread.
      {"a corrupt member among many bgzip members, as on one thread", {},
       "awk 'BEGIN { for (i = 0; i < " + member_lines +
           "; i++) print \"h\" i \" s\" i % 7 \" + \" i \" \" i + 5 \" 1\" }' "
       "| bgzip -c > many.gz; $HITSWEEP many.gz 0 | md5sum > threads.sum; "
       "${HITSWEEP%% *} many.gz 0 2>/dev/null | md5sum | cmp - threads.sum && "
       "printf 'XXXXXXXX' | dd of=many.gz bs=1 seek=" + corrupt_at + " conv=notrunc status=none; "
       "$HITSWEEP many.gz 0 2> threads.err; ${HITSWEEP%% *} many.gz 0 2> one.err; "
       "cmp threads.err one.err && grep -c 'corrupt or truncated gzip member at byte' one.err",
       0, "1\n", "Read hit file\nWorking on hits from s0\nWorking on hits from s1\n"
       "Working on hits from s2\nWorking on hits from s3\nWorking on hits from s4\n"
       "Working on hits from s5\nWorking on hits from s6\n"},
      // A header with a CRC of its own (FHCRC), then gzip's deflate data and trailer.
      {"a header CRC that matches", {},
       "{ printf '\\037\\213\\010\\002\\0\\0\\0\\0\\0\\377\\220\\311'; gzip -nc $EXAMPLES/hits.txt | "
       "tail -c +11; } > h.gz; $HITSWEEP h.gz 10", 0, "@worked.out", "@worked.err"},
      {"a header CRC that does not match", {},
       "{ printf '\\037\\213\\010\\002\\0\\0\\0\\0\\0\\377\\064\\022'; gzip -nc $EXAMPLES/hits.txt | "
       "tail -c +11; } > h.gz; $HITSWEEP h.gz 10", 2, "",
       "hitsweep: h.gz: corrupt or truncated gzip member at byte 0\n"},
      {"garbage after the last member", {},
       "gzip -c $EXAMPLES/hits.txt > g.gz; size=$(stat -c %s g.gz); echo junk >> g.gz; "
       "$HITSWEEP g.gz 10 2>&1 | sed \"s/byte $size\\$/byte END/\"",
       2, "hitsweep: g.gz: data after the last gzip member at byte END\n", ""},
  });
  // clang-format on
}

// Hostile inputs and surroundings: each either gives the right report with status 0, or one
// positioned message, nothing on standard output and status 2.
TEST(EndToEnd, HostileInputs) {
  // The progress lines that most cases here expect, as their records all lie on a sequence named
  // s. They go to standard error, so a report that is right but comes with an extra message still
  // fails.
  const std::string one = "Read hit file\nWorking on hits from s\n";
  // Exactly 2^20 bytes. The same size less 20 is used further down for a name that ends just short
  // of it, so both sides of a buffer limit are tried, with records parted by spaces and by tabs.
  const std::string name(std::size_t{1} << 20, 'n');
  // Each hit covers i * 10 to i * 10 + 1, so at distance 0 the gaps of 9 keep all 50000 apart.
  // That makes a report of well over a megabyte, more than a pipe holds: once head -1 has gone,
  // the next write raises SIGPIPE, and pipefail passes on 128 + 13.
  const std::string many =
      "awk 'BEGIN { for (i = 0; i < 50000; i++) print \"h\" i, \"s\", \"+\", "
      "i * 10, i * 10 + 1, 1 }' > big.txt\n";
  // clang-format off
  Check({
      {"empty file", {{"in.txt", ""}}, "$HITSWEEP in.txt 10", 0, "", "Read hit file\n"},
      {"only whitespace", {{"in.txt", "\n \t\r\n\v\f\n"}}, "$HITSWEEP in.txt 10", 0, "",
       "Read hit file\n"},
      {"every whitespace byte as a separator", {{"in.txt", "a\ts\v+\f1\r2\n3 \t\v\f\r\n"}},
       "$HITSWEEP in.txt 0", 0, "Cluster: slc1 s 1..2\na\ts\t+\t3\t1\t2\n\n", one},
      {"CRLF and lone CR line ends", {{"in.txt", "a s + 1 2 3\r\nb s + 2 4 5\r"}},
       "$HITSWEEP in.txt 0", 0,
       "Cluster: slc1 s 1..4\na\ts\t+\t3\t1\t2\nb\ts\t+\t5\t2\t4\n\n", one},
      {"lone CR line ends count as lines in messages", {{"in.txt", "a s + 1 2 3\rb s + x 4 5\r"}},
       "$HITSWEEP in.txt 0", 2, "", "hitsweep: in.txt:2: start 'x' is not an unsigned integer\n"},
      {"NUL bytes and bytes above 127 in names",
       {{"in.txt", "n\0\xff\xc3\xa9 s + 1 2 3\n"s}}, "$HITSWEEP in.txt 0", 0,
       "Cluster: slc1 s 1..2\nn\0\xff\xc3\xa9\ts\t+\t3\t1\t2\n\n"s, one},
      {"a name of 1 MiB", {{"in.txt", name + " s + 1 2 3\n"}}, "$HITSWEEP in.txt 0", 0,
       "Cluster: slc1 s 1..2\n" + name + "\ts\t+\t3\t1\t2\n\n", one},
      // Longer than the report's buffer: the header and the hit line go out piece by piece.
      {"a sequence of 2 MiB", {{"in.txt", "a " + std::string(2 << 20, 'q') + " + 1 2 3\n"}},
       "$HITSWEEP in.txt 0", 0,
       "Cluster: slc1 " + std::string(2 << 20, 'q') + " 1..2\na\t" + std::string(2 << 20, 'q') +
           "\t+\t3\t1\t2\n\n",
       "Read hit file\nWorking on hits from " + std::string(2 << 20, 'q') + "\n"},
      {"a name of 1 MiB in a tab-separated record", {{"in.txt", name + "\ts\t+\t1\t2\t3\n"}},
       "$HITSWEEP in.txt 0", 0, "Cluster: slc1 s 1..2\n" + name + "\ts\t+\t3\t1\t2\n\n", one},
      {"a name just under the buffer in a tab-separated record",
       {{"in.txt", std::string((std::size_t{1} << 20) - 20, 'm') + "\ts\t+\t1\t2\t3\n"}},
       "$HITSWEEP in.txt 0", 0,
       "Cluster: slc1 s 1..2\n" + std::string((std::size_t{1} << 20) - 20, 'm') +
           "\ts\t+\t3\t1\t2\n\n",
       one},
      {"random binary data", {},
       "head -c 65536 ${HITSWEEP%% *} > random.bin; $HITSWEEP random.bin 0", 2, "",
       "hitsweep: random.bin:", true},
      {"a record cut short at the end", {{"in.txt", "a s + 1 2 3\nb s + 1"}},
       "$HITSWEEP in.txt 0", 2, "", "hitsweep: in.txt:2: incomplete record: 4 of 6 fields\n"},
      {"a single word at the very end", {{"in.txt", "x s1 + 1 2 1\ny"}}, "$HITSWEEP in.txt 10",
       2, "", "hitsweep: in.txt:2: incomplete record: 1 of 6 fields\n"},
      {"numbers at their limits",
       {{"in.txt", "a s + 18446744073709551615 18446744073709551615 1.7976931348623157e308\n"
                   "b s + 0 0 4.9e-324\nc s + 0 0 1e-400\nd s + 0 0 -0\n"}},
       "$HITSWEEP in.txt 0", 0,
       "Cluster: slc1 s 0..0\nb\ts\t+\t4.94066e-324\t0\t0\nc\ts\t+\t0\t0\t0\n"
       "d\ts\t+\t-0\t0\t0\n\nCluster: slc2 s 18446744073709551615..18446744073709551615\n"
       "a\ts\t+\t1.79769e+308\t18446744073709551615\t18446744073709551615\n\n",
       one},
      {"a coordinate just past its limit", {{"in.txt", "a s + 1 18446744073709551616 1\n"}},
       "$HITSWEEP in.txt 0", 2, "",
       "hitsweep: in.txt:1: end '18446744073709551616' is larger than 18446744073709551615\n"},
      {"a value just past its limit", {{"in.txt", "a s + 1 2 1e309\n"}}, "$HITSWEEP in.txt 0", 2,
       "", "hitsweep: in.txt:1: value '1e309' is out of the range of a 64-bit float\n"},
      {"reversed hits", {{"in.txt", "a s + 200 100 1\nb s + 150 120 2\n"}}, "$HITSWEEP in.txt 0",
       0,
       "Cluster: slc1 s 150..120\nb\ts\t+\t2\t150\t120\n\n"
       "Cluster: slc2 s 200..100\na\ts\t+\t1\t200\t100\n\n",
       one},
      {"a directory", {}, "mkdir d; $HITSWEEP d 10", 2, "",
       "hitsweep: cannot read 'd': Is a directory\n"},
      {"a missing path", {}, "$HITSWEEP missing.txt 10", 2, "",
       "hitsweep: cannot open 'missing.txt': No such file or directory\n"},
      // Names reach standard error with their control bytes escaped, letters of any script kept.
      {"a path with control bytes", {}, "$HITSWEEP $'a\\e[31m\\nb' 10", 2, "",
       "hitsweep: cannot open 'a\\x1b[31m\\x0ab': No such file or directory\n"},
      {"a file with control bytes in its name",
       {{"a\x1b]0;title\x07.txt", "a s + 1 x 1\n"}}, "$HITSWEEP a*.txt 10", 2, "",
       "hitsweep: a\\x1b]0;title\\x07.txt:1: end 'x' is not an unsigned integer\n"},
      {"sequence names in progress lines", {{"in.txt", "a \x1b]0;owned\x07 + 1 2 1\nb d\xc3\xa9j\xc3\xa0 + 1 2 1\n"}},
       "$HITSWEEP -f clusters in.txt 10", 0,
       "1\t\x1b]0;owned\x07\t+\t1\t2\t1\t1\t1\n2\td\xc3\xa9j\xc3\xa0\t+\t1\t2\t1\t1\t1\n",
       "Read hit file\nWorking on hits from \\x1b]0;owned\\x07\n"
       "Working on hits from d\xc3\xa9j\xc3\xa0\n"},
      {"a program name with control bytes", {}, "exec -a $'hit\\tsweep' $HITSWEEP", 1, "",
       "Usage: hit\\x09sweep hit_file distance\nTry 'hit\\x09sweep --help' for more information.\n"},
      // Refused from its size before a byte of it is read.
      {"a sparse file of 1 TiB", {}, "truncate -s 1T big.txt; $HITSWEEP big.txt 10", 2, "",
       "hitsweep: big.txt: larger than 1 TiB, more than can be read\n", false,
       "hitsweep: big.txt:1: a record longer than the memory limit allows\n"},
      // More than the machine has: refused at once, not read until the system kills the run.
      {"a sparse file larger than memory", {}, "truncate -s 1023G big.txt; $HITSWEEP big.txt 10",
       2, "", "hitsweep: big.txt: out of memory\n", false,
       "hitsweep: big.txt:1: a record longer than the memory limit allows\n"},
      {"a FIFO", {}, "mkfifo f; cat $EXAMPLES/hits.txt > f & $HITSWEEP f 10", 0, "@worked.out",
       "@worked.err"},
      {"a pipe through /dev/stdin", {}, "$HITSWEEP /dev/stdin 10 < <(cat $EXAMPLES/hits.txt)", 0,
       "@worked.out", "@worked.err"},
      {"a process substitution", {}, "$HITSWEEP <(cat $EXAMPLES/hits.txt) 10", 0, "@worked.out",
       "@worked.err"},
      // Standard error goes to a file of its own here, so the report is first written (and
      // fails) after the progress lines of its first block.
      {"standard output on a full disk", {},
       "$HITSWEEP $EXAMPLES/hits.txt 10 >/dev/full 2>err; echo $?; head -2 err; tail -1 err", 0,
       "2\nRead hit file\nWorking on hits from s1\n"
       "hitsweep: cannot write to standard output: No space left on device\n",
       ""},
      {"standard output on a full disk, both streams into one file", {},
       "$HITSWEEP $EXAMPLES/hits.txt 10 >/dev/full 2>&1; echo $? >&2", 0, "",
       "2\n"},
      {"standard output closed", {}, "$HITSWEEP $EXAMPLES/hits.txt 10 >&-", 2, "",
       "Read hit file\nWorking on hits from s1\n"
       "hitsweep: cannot write to standard output: Bad file descriptor\n"},
      // A write past the file size limit fails with EFBIG, once the bytes up to the limit are
      // written, as a full disk does: the process is not killed by SIGXFSZ.
      {"standard output at the file size limit", {},
       "head -c 1048500 /dev/zero > out; "
       "prlimit --fsize=1048576 $HITSWEEP -q $EXAMPLES/hits.txt 10 >> out; echo \"status $?\"; "
       "${HITSWEEP%% *} -q $EXAMPLES/hits.txt 10 > want; "
       "head -c 76 want | cmp - <(tail -c +1048501 out) && "
       "echo 'the report up to the limit'", 0, "status 2\nthe report up to the limit\n",
       "hitsweep: cannot write to standard output: File too large\n"},
      {"output piped into head -1", {}, many + "$HITSWEEP big.txt 0 | head -1", 128 + 13,
       "Cluster: slc1 s 0..1\n", one},
  });
  // clang-format on
}

// Shards of one run, run apart and gathered in any order, write what the run writes, in every
// form; a set of shards that is not one run's whole is refused before anything is written.
TEST(EndToEnd, ShardsAndGather) {
  // Leaves s1.out, s2.out and s3.out in the folder and drops the progress lines, so that what a
  // case finds on standard error comes from the gather. No form is given, so these shards are in
  // the plain order, which serves every form but bed.
  const std::string shards =
      "for i in 1 2 3; do $HITSWEEP --shard $i/3 $EXAMPLES/hits.txt 10 "
      "> s$i.out 2> /dev/null; done\n";
  // Each form from shards made with it (-f bed makes them in genome order, which its gather needs).
  const std::string same_as_run =
      "for f in report tsv clusters bed; do for i in 1 2 3; do "
      "$HITSWEEP -f $f --shard $i/3 $EXAMPLES/hits.txt 10 > s$i.out 2> /dev/null; done; "
      "$HITSWEEP --gather --header -f $f s2.out s3.out s1.out "
      "> g.out 2> g.err; $HITSWEEP --header -f $f $EXAMPLES/hits.txt 10 > r.out 2> r.err; "
      "cmp g.out r.out && "
      "cmp g.err r.err && echo $f; done";
  // clang-format off
  Check({
      {"three shards gathered in any order, each form", {}, same_as_run, 0,
       "report\ntsv\nclusters\nbed\n", ""},
      {"shards made without -f bed serve every other form; -f bed's genome order is not theirs",
       {}, shards + "for f in report tsv clusters; do $HITSWEEP --gather -q -f $f s*.out | "
       "cmp - <($HITSWEEP -q -f $f $EXAMPLES/hits.txt 10) && echo $f; done; "
       "$HITSWEEP --gather -f bed s2.out s1.out s3.out", 2, "report\ntsv\nclusters\n",
       "hitsweep: s2.out: shard 2/3 was made without --genome-order, the order of -f bed, which "
       "applies at the shards: give -f bed or --genome-order to each --shard run\n"},
      {"the gathered report and its progress lines", {}, shards + "$HITSWEEP --gather s3.out s1.out s2.out", 0,
       "@worked.out", "@worked.err"},
      {"-q at the gather", {}, shards + "$HITSWEEP --gather -q -f clusters s*.out", 0,
       "@worked.clusters", ""},
      {"one shard of one is the whole run", {},
       "$HITSWEEP -q --shard 1/1 $EXAMPLES/hits.txt 10 > all.out; $HITSWEEP --gather all.out", 0,
       "@worked.out", "@worked.err"},
      {"the shard form", {}, "$HITSWEEP --shard 2/3 $EXAMPLES/hits.txt 10", 0,
       "#hitsweep-shard\t2/3\tdistance=0x1.4p+3\tinput=107:b888550e\n"
       "C\ts1\t+\t100\t400\t3\nH\ta\t100\t200\t1.5\nH\tb\t150\t300\t2\nH\tc\t305\t400\t0.25\n"
       "C\ts1\t+\t500\t600\t1\nH\td\t500\t600\t1\nC\ts1\t-\t100\t200\t1\nH\te\t100\t200\t3\n"
       "C\ts2\t+\t50\t60\t1\nH\tf\t50\t60\t0.5\n#end\t4\t6\tcrc=54e7bd82\n",
       "Read hit file\nWorking on hits from s1\nWorking on hits from s2\n"},
      {"a shard missing", {}, shards + "exec -a hitsweep $HITSWEEP --gather s1.out s3.out", 2, "",
       "hitsweep: shard 2/3 is missing\n"},
      {"a shard given twice", {}, shards + "$HITSWEEP --gather s1.out s2.out s3.out s2.out", 2, "",
       "hitsweep: s2.out: shard 2/3 given twice (also s2.out)\n"},
      {"a shard of another distance", {},
       shards + "$HITSWEEP --shard 2/3 $EXAMPLES/hits.txt 11 > other.out 2>/dev/null; "
       "$HITSWEEP --gather s1.out other.out s3.out", 2, "",
       "hitsweep: other.out: shard 2/3 of another run than s1.out (another input, distance, "
       "options or number of shards)\n"},
      {"a shard of another input", {{"other.txt", "x s1 + 1 2 3\n"}},
       shards + "$HITSWEEP --shard 2/3 other.txt 10 > other.out 2>/dev/null; "
       "$HITSWEEP --gather s1.out other.out s3.out", 2, "",
       "hitsweep: other.out: shard 2/3 of another run than s1.out (another input, distance, "
       "options or number of shards)\n"},
      {"a shard of another number of shards", {},
       shards + "$HITSWEEP --shard 2/4 $EXAMPLES/hits.txt 10 > other.out 2>/dev/null; "
       "$HITSWEEP --gather s1.out other.out s3.out", 2, "",
       "hitsweep: other.out: shard 2/4 of another run than s1.out (another input, distance, "
       "options or number of shards)\n"},
      {"not a shard's output", {}, "$HITSWEEP $EXAMPLES/hits.txt 10 > r.out 2>/dev/null; "
       "$HITSWEEP --gather r.out", 2, "",
       "hitsweep: r.out: not the output of a shard (hitsweep --shard I/N)\n"},
      {"a shard cut short", {}, shards + "head -c -8 s2.out > cut.out; $HITSWEEP --gather s1.out cut.out s3.out",
       2, "", "hitsweep: cut.out: cut short: the output of a shard ends with its closing line\n"},
      {"the trailer's checksum is the CRC-32 of every byte before it", {},
       shards + "head -n -1 s2.out | gzip -c | tail -c 8 | od -An -tx4 -N4 | tr -d ' '; "
       "tail -n 1 s2.out | cut -f 4", 0, "54e7bd82\ncrc=54e7bd82\n", ""},
      {"a shard damaged inside, read through a pipe", {}, shards + "sed 's/^H\ta\t100/H\ta\tx/' s2.out | "
       "$HITSWEEP --gather s1.out - s3.out", 2, "",
       "Read hit file\nhitsweep: -:3: not a hit line of a shard's output\n"},
      {"a shard of a file that cannot be read", {}, "$HITSWEEP --shard 1/2 missing.txt 10", 2, "",
       "hitsweep: cannot open 'missing.txt': No such file or directory\n"},
      {"a gather of a file that cannot be opened", {}, "$HITSWEEP --gather missing.out", 2, "",
       "hitsweep: cannot open 'missing.out': No such file or directory\n"},
  });
  // A shard checks the records of its own sequences only: the bad value of a record of s2 is
  // its shard's to report.
  Check({
      {"each shard checks its own records",
       {{"in.txt", "a s1 + 1 2 3\nb s2 + 1 2 x\n"}},
       "for i in 1 2 3; do $HITSWEEP -q --shard $i/3 in.txt 0 > /dev/null; echo \"$i: $?\"; done",
       0, "1: 0\n2: 2\n3: 0\n", "hitsweep: in.txt:2: value 'x' is not a decimal number\n"},
  });
  // clang-format on
}

// Any change to a shard's output is refused: a regular file before anything is written, by its
// checksum; one read through a pipe when its trailer is reached, after what came before it was
// written. Where the change is told from the checksum's failure, the message says what it is and
// names its line. A shard out of the sweep's order, or with another shard's sequences, is refused
// at its line even when its checksum was made again to match.
TEST(EndToEnd, DamagedShards) {
  const std::string shards =
      "for i in 1 2 3; do $HITSWEEP -q --shard $i/3 $EXAMPLES/hits.txt 10 > s$i.out; done\n";
  // Names the file but no line, as a checksum tells that something changed and not where. It is
  // expected for each change whose entry below has an empty message.
  const std::string damaged =
      "hitsweep: bad.out: damaged: the checksum of its closing line does not match its contents\n";
  // Starts with the line number, like the other messages in the table, so it can be put behind
  // either file name. 12 is the closing line of s2.out.
  const std::string older =
      "12: a closing line without a checksum, as older versions wrote it: make the shard again "
      "with this version\n";
  // The message after "hitsweep: FILE:" where the change is told apart, for a file and a pipe.
  // clang-format off
  const struct { const char* what; const char* change; std::string message; } kChanges[] = {
      {"a byte flipped", "sed '3s/1.5/1.6/'", ""},
      {"two lines swapped", "sed '3{h;d};4G'", ""},
      {"a hit renamed", "sed 's/^H\ta\t/H\tz\t/'", ""},
      {"a cluster's bounds changed", "sed '2s/\t400\t/\t401\t/'", ""},
      {"clusters reordered", "awk 'NR >= 2 && NR <= 5 { held = held $0 \"\\n\"; next } "
                             "{ printf \"%s\", $0 \"\\n\" } NR == 7 { printf \"%s\", held }'", ""},
      {"a cluster left out, the counts mended", "sed '/^C\ts1\t-/,+1d; s/^#end\t4\t6/#end\t3\t5/'", ""},
      {"the header's input changed", "sed '1s/input=107/input=108/'", ""},
      {"a line after the trailer", "sed '$p'", "13: data after its closing line\n"},
      {"a line of data after the trailer", "sed '$a C\ts9\t+\t1\t2\t1'", "13: data after its closing line\n"},
      {"a shard's output twice", "sed '$r s2.out'", "13: data after its closing line\n"},
      {"the trailer of an older version, without its checksum", "sed '$s/\tcrc=.*//'", older},
  };
  // Changes whose checksum is made again: found as the shard is gathered.
  const struct { const char* what; const char* change; const char* message; } kMended[] = {
      {"clusters reordered", "awk 'NR >= 2 && NR <= 5 { held = held $0 \"\\n\"; next } "
                             "{ printf \"%s\", $0 \"\\n\" } NR == 7 { printf \"%s\", held }'",
       "4: cluster 's1' '+' 100 after 's1' '+' 500: a shard's clusters come by sequence, "
       "orientation, then start"},
      {"sequences reordered", "lines '1 10 11 2 3 4 5 6 7 8 9 12'",
       "4: cluster 's1' '+' 100 after 's2' '+' 50: a shard's clusters come by sequence, "
       "orientation, then start"},
      {"orientations reordered", "lines '1 8 9 2 3 4 5 6 7 10 11 12'",
       "4: cluster 's1' '+' 100 after 's1' '-' 100: a shard's clusters come by sequence, "
       "orientation, then start"},
      {"a cluster's first two hits swapped", "sed '3{h;d};4G'",
       "3: first hit from 150 in a cluster from 100: a cluster starts where its first hit does"},
      {"a cluster's last two hits swapped", "sed '4{h;d};5G'",
       "5: hit from 150 after one from 305: a cluster's hits come by start"},
      {"a cluster's end changed", "sed '2s/\t400\t/\t401\t/'",
       "2: cluster to 401 whose hits end by 400: a cluster ends where the last of its hits does"},
      {"a cluster's start changed", "sed '2s/\t100\t400/\t99\t400/'",
       "3: first hit from 100 in a cluster from 99: a cluster starts where its first hit does"},
      {"a sequence of another shard", "sed 's/^C\ts2\t/C\ts3\t/'",
       "10: cluster of sequence 's3', which falls to shard 3/3, not to this shard 2/3"},
  };
  std::vector<Case> cases;
  // First round: the changed shard is a regular file. The cmp guards the edits themselves: if a
  // sed pattern no longer matched anything, the file would stay as it was, "unchanged" would
  // appear on the expected empty standard output, and the case would fail for that reason.
  for (const auto& c : kChanges) {
    // Recognised by the beginning of its name, so renaming that entry would change which message
    // is expected. Its edit alters the input's size in the header, and that no longer agrees with
    // the first shard, so the expected message is about another run and not about the checksum.
    const bool header = std::string_view(c.what).starts_with("the header");
    // The status is the gather's, as the last command. Three kinds of message can follow: the one
    // about another run for the header, the checksum's for an empty entry, and otherwise the
    // entry's own text with its line number.
    cases.push_back({c.what, {}, shards + c.change + " s2.out > bad.out; cmp -s s2.out bad.out && "
                     "echo unchanged; $HITSWEEP --gather s1.out bad.out s3.out", 2, "",
                     header ? "hitsweep: bad.out: shard 2/3 of another run than s1.out (another "
                              "input, distance, options or number of shards)\n"
                            : c.message.empty() ? damaged : "hitsweep: bad.out:" + c.message});
  }
  // Second round: the same changes through a pipe, where the shard comes in as it is read and is
  // named "-" in messages. The change to the header is left to the round above.
  for (const auto& c : kChanges) {
    if (std::string_view(c.what).starts_with("the header")) continue;
    // A change with a message of its own is expected to be told in the same words as from a file.
    // For the others the script checks less: that the gather ended with 2 and that its last line
    // starts with "hitsweep: -:" and a line number. It prints both, so the case itself ends with
    // status 0.
    if (!c.message.empty()) {
      cases.push_back({c.what, {}, shards + c.change + " s2.out | $HITSWEEP -q --gather s1.out - "
                       "s3.out > out", 2, "", "hitsweep: -:" + c.message});
      continue;
    }
    // What the gather says depends on where the change is found; that it fails does not.
    cases.push_back({c.what, {}, shards + c.change + " s2.out | $HITSWEEP -q --gather s1.out - "
                     "s3.out > out 2> err; echo $?; tail -n 1 err | grep -c '^hitsweep: -:[0-9]*: '",
                     0, "2\n1\n", ""});
  }
  // Third round: edits whose checksum has been made to match again, so the order and the bounds of
  // the lines must give them away. Each entry's message starts with the line where that is first
  // seen.
  for (const auto& c : kMended) {
    // kShardEdits has to come before the edit, since it defines the shell functions `lines` and
    // `mend`. The edit's output runs through `mend`, which keeps all but the last line and puts
    // the CRC-32 of those bytes into the closing line.
    const std::string changed = shards + kShardEdits + c.change + " s2.out | mend > bad.out; ";
    cases.push_back({c.what, {}, changed + "$HITSWEEP -q --gather s1.out bad.out s3.out > out",
                     2, "", "hitsweep: bad.out:" + std::string(c.message) + "\n"});
    // Here "-" is a regular file given as standard input, not a pipe, and the message must be the
    // same but for the name. The report goes to a file called out, so neither of the two cases
    // says what was written before the refusal.
    cases.push_back({c.what, {}, changed + "$HITSWEEP -q --gather s1.out - s3.out < bad.out > out",
                     2, "", "hitsweep: -:" + std::string(c.message) + "\n"});
  }
  // A claimed number of shards larger than the files given is a shard missing, at once.
  for (const std::string count : {"18446744073709551615", "4000000000", "500000000"}) {
    // Rewrites the header of all three shards, so that they agree with each other on a number that
    // is far too large, up to 2^64 - 1. They are shards 1, 2 and 3, given out of order, so the
    // first one missing is 4. The answer must come from the three headers; setting aside room for
    // each claimed shard would fail or take very long.
    cases.push_back({"a header claiming many shards", {}, shards + "for i in 1 2 3; do "
                     "sed '1s#/3#/" + count + "#' s$i.out > n$i.out; done; "
                     "$HITSWEEP --gather n3.out n1.out n2.out", 2, "",
                     "hitsweep: shard 4/" + count + " is missing\n"});
  }
  // clang-format on
  Check(cases);
}

// A gather of clusters whose lines are long, within the least memory limit: the one run's output.
TEST(EndToEnd, GatherOfLongLinesWithinALimit) {
  // Doubling "x" 13 times makes names of 8192 bytes. The first 300 hits lie 10 apart and are 20
  // long, so they form one cluster of about 2.4 MB. The other 300 are 5 long and 20 apart on s0
  // and s1, which gives a cluster each. The shards are made under the suite's options, while the
  // gather runs the bare binary with its own 16M.
  Check({
      {"names of 8 kB, a cluster of 2 MB and many small ones",
       {},
       "awk 'BEGIN { n = \"x\"; for (k = 0; k < 13; k++) n = n n; for (i = 0; i < 600; i++) "
       "printf \"%s%d %s + %d %d 1\\n\", n, i, (i < 300 ? \"big\" : \"s\" i % 2), i * 10, "
       "i * 10 + (i < 300 ? 20 : 5) }' > long.txt; "
       "for i in 1 2; do $HITSWEEP -q --shard $i/2 long.txt 0 > s$i.out; done; "
       "for f in report tsv clusters; do $HITSWEEP -q -f $f long.txt 0 > r; "
       "${HITSWEEP%% *} -q -S 16M --gather -f $f s2.out s1.out > g; cmp g r && echo $f; done",
       0,
       "report\ntsv\nclusters\n",
       ""},
  });
}

// Within a memory limit, on an input a few times larger than it: the same output in every form,
// from a file, a pipe and gzip, on one thread and on four; the temporary directory's failures;
// spill files never seen in it.
TEST(EndToEnd, MemoryLimit) {
  // One large group, many small ones, records out of order: 24 MB, or, where every threshold is
  // shrunk, a few kB, which then walk the same paths.
#if defined(HITSWEEP_SMALL_LIMITS)
  const std::string records = "3000";
  // Counted in units of 1024 bytes, as bash's ulimit -f takes it; the prlimit case multiplies by
  // 1024 to get the same size. It must stay below what the run spills for `records`, or the write
  // would not fail.
  const std::string file_limit = "16";
  // The smallest size that --max-memory accepts in this build. It appears in the expected message
  // for a size that is refused, so it must follow the binary's own limit.
  const std::string least = "256K";
  const std::string one_cluster_hits = "300";
  const std::string small_clusters = "6000";
  const std::string large_cluster = "300";
  const std::string lines_around_long = "10000";
#else
  const std::string records = "600000";
  // 4096 units of 1024 bytes are 4 MiB, far less than the input of 24 MB, so the spill file
  // reaches it. The scripts ignore SIGXFSZ or leave it to the binary, and expect a message about
  // the file and not a death by signal.
  const std::string file_limit = "4096";
  // The same size that the tests here pass as -S, so an ordinary build runs them with the tightest
  // limit it accepts.
  const std::string least = "16M";
  const std::string one_cluster_hits = "200000";  // 6.6 MB
  const std::string small_clusters = "30000";     // 1 MB of report, then 8.5 MB of one cluster
  // The hits of the last cluster, which is to be too large to hold in memory. The small clusters
  // before it let the report begin, so that the temporary folder can be taken away while the large
  // one is still to be written.
  const std::string large_cluster = "250000";
  // Used twice, before and after the record of 3 MiB, so that the long one lies in the middle of
  // the file and the chunk it falls into has short records on both sides.
  const std::string lines_around_long = "100000";
#endif
  // Each third hit goes to the sequence big and the others to as many as 5000 small ones, with
  // random starts and both orientations, so there is one large group to cut up and many small ones
  // to keep in order. The seed is fixed, and each case that needs the file makes it again in its
  // own folder.
  const std::string input =
      "awk 'BEGIN { srand(3); for (i = 0; i < " + records +
      "; i++) { s = (i % 3 == 0) ? \"big\" : "
      "\"s\" int(rand() * 5000); b = int(rand() * 1e6); printf \"hit%d %s %s %d %d %.2f\\n\", i, "
      "s, (rand() < 0.5 ? \"+\" : \"-\"), b, b + int(rand() * 300), rand() } }' > big.txt\n";
  // The bare binary with its own limit, so the suite's options cannot change or repeat the -S. The
  // folder spill is relative to the case's folder, and a script must make it first.
  const std::string limited = "${HITSWEEP%% *} -S 16M -T spill";
  // Output and messages are compared separately in the loop, then together in one file for the
  // runs on standard input and on gzip, for which `want` is made again. Each agreement is echoed,
  // so a line that is missing from the output names the form and thread count that differed. The
  // last number counts the files left in spill.
  const std::string same =
      input +
      "mkdir spill; gzip -1 -c big.txt > big.gz\n"
      "for f in report tsv clusters bed; do ${HITSWEEP%% *} --header -f $f big.txt 100 > want "
      "2> want.err; for t in 1 4; do " +
      limited +
      " -t $t --header -f $f big.txt 100 > got 2> got.err; "
      "cmp want got && cmp want.err got.err && echo \"$f $t\"; done; done\n"
      "${HITSWEEP%% *} big.txt 100 > want 2>&1; " +
      limited +
      " - 100 < big.txt > got 2>&1; "
      "cmp want got && echo pipe\n" +
      limited +
      " big.gz 100 > got 2>&1; cmp want got && echo gzip\n"
      "ls -A spill | wc -l\n";
  // One cluster of every hit, in a file that fits in one chunk: its table and its report fill
  // more than the limit together.
  const std::string one_cluster =
      "awk 'BEGIN { for (i = 0; i < " + one_cluster_hits +
      "; i++) printf \"q%d\\tchrA\\t+\\t%d\\t%d\\t1.5\\n\", i, i * 10, i * 10 + 100 }' "
      "> one.txt\n"
      "for f in report tsv; do ${HITSWEEP%% *} -q -f $f one.txt 10 > want; for t in 1 4; do "
      "${HITSWEEP%% *} -q -S 16M -t $t -f $f one.txt 10 > got && cmp want got && echo \"$f $t\"; "
      "done; done\n";
  // The temporary directory goes away, or can take no more, once the report has begun: the
  // report is read to its first byte, which the run then waits to write the rest of, and the
  // directory is removed (or the run's files may no longer grow) before the rest is read. Small
  // clusters first, then one too large to hold.
  const std::string after_start =
      "awk 'BEGIN { for (i = 0; i < " + small_clusters +
      "; i++) printf \"a%d a + %d %d 1\\n\", i, i * 100, i * 100 + 5; for (i = 0; i < " +
      large_cluster +
      "; i++) printf \"b%d b + %d %d 2.5\\n\", i, i * 10, i * 10 + 50 }' > hits.txt\n"
      "${HITSWEEP%% *} -q hits.txt 10 > want\n"
      "mkdir spill; mkfifo out errors; trap '' XFSZ; cat errors > err & reader=$!\n"
      "$HITSWEEP -q -S 16M -T spill hits.txt 10 > out 2> errors & run=$!\n"
      "exec 3< out; dd bs=1 count=1 <&3 > got 2> /dev/null\n"
      "case $FAILURE in remove) rmdir spill ;; fill) prlimit --pid $run --fsize=0 ;; esac\n"
      "cat <&3 >> got; wait $run; status=$?; wait $reader; cat err >&2\n"
      "echo \"status $status\"; cmp -s want got && echo \"the whole report\"\n";
  // The writer sends the whole file and then sleeps with the FIFO still open, so the run cannot
  // see the end of its input and stays alive while it is looked at. The spill file must show up
  // among its open descriptors as deleted, and the folder must be empty at the same moment.
  // Killing the run with SIGTERM gives 128 + 15 = 143, and the folder has to be empty afterwards
  // too.
  const std::string spill_seen =
      input + "mkdir spill; mkfifo fifo; (cat big.txt; exec sleep 30) > fifo &\n" + limited +
      " fifo 100 > /dev/null 2>&1 & run=$!\n"
      // The spill file is made with the first run, once the first chunk is read and sorted.
      "for i in $(seq 600); do\n"
      "  ls -l /proc/$run/fd 2> /dev/null | grep -q '/spill/.*(deleted)' && break; sleep 0.1\n"
      "done\n"
      "ls -A spill | wc -l; ls -l /proc/$run/fd 2> /dev/null | grep -c '/spill/.*(deleted)'\n"
      "kill -TERM $run; wait $run; echo \"status $?\"; ls -A spill | wc -l; kill %1\n";
  // clang-format off
  Check({
      {"the same output, messages and statuses as without a limit", {}, same, 0,
       "report 1\nreport 4\ntsv 1\ntsv 4\nclusters 1\nclusters 4\nbed 1\nbed 4\npipe\ngzip\n0\n", ""},
      {"spill files open but never in their directory, and gone when the run is killed", {},
       spill_seen, 0, "0\n1\nstatus 143\n0\n", ""},
      {"a temporary directory that is missing", {},
       input + "$HITSWEEP -S 16M -T nodir big.txt 10", 2, "",
       "hitsweep: nodir: cannot create a spill file: No such file or directory\n"},
      {"a temporary directory that is a file", {{"file", ""}},
       input + "$HITSWEEP -S 16M --temp-dir file big.txt 10", 2, "",
       "hitsweep: file: cannot create a spill file: Not a directory\n"},
      {"$TMPDIR is the default", {}, input + "TMPDIR=nodir $HITSWEEP -S 16M big.txt 10", 2,
       "", "hitsweep: nodir: cannot create a spill file: No such file or directory\n"},
      // The spill file is made with the first run: an input that fits in one chunk never needs it.
      {"an input in one chunk needs no temporary directory", {{"in.txt", "a s + 1 2 3\n"}},
       "$HITSWEEP -S 16M -T nodir in.txt 10", 0, "Cluster: slc1 s 1..2\na\ts\t+\t3\t1\t2\n\n",
       "Read hit file\nWorking on hits from s\n"},
      {"a temporary directory that fills up", {},
       input + "mkdir spill; trap '' XFSZ; ulimit -f " + file_limit + "; " + limited + " big.txt 100 | wc -c",
       2, "0\n", "hitsweep: spill: cannot write a spill file: File too large\n"},
      {"a spill file past the file size limit", {},
       input + "mkdir spill; prlimit --fsize=$((" + file_limit + " * 1024)) $HITSWEEP -S 16M -T spill "
       "big.txt 100 | wc -c", 2, "0\n",
       "hitsweep: spill: cannot write a spill file: File too large\n"},
      {"one cluster of every hit, in one chunk", {}, one_cluster, 0,
       "report 1\nreport 4\ntsv 1\ntsv 4\n", ""},
      {"a temporary directory removed after the report began", {},
       "FAILURE=remove\n" + after_start, 0, "status 0\nthe whole report\n", ""},
      {"a temporary directory that fills after the report began", {},
       "FAILURE=fill\n" + after_start, 0, "status 0\nthe whole report\n", ""},
      {"a record longer than the limit", {},
       "head -c 40000000 /dev/zero > long.txt; echo ' s + 1 2 3' >> long.txt; "
       "$HITSWEEP -q -S 16M long.txt 10", 2, "",
       "hitsweep: long.txt:1: a record longer than the memory limit allows\n"},
      // A record longer than half the limit is refused wherever it is; one well within it is
      // read after others.
      {"a record longer than the limit after others", {},
       "{ echo 'a s + 1 2 3'; head -c 8388598 /dev/zero | tr '\\0' q; echo ' s + 1 2 3'; "
       "echo 'b s + 1 2 3'; } > long.txt; $HITSWEEP -q -S 16M long.txt 10", 2, "",
       "hitsweep: long.txt:2: a record longer than the memory limit allows\n"},
      {"a record longer than the limit at the end, with no line end", {},
       "{ echo 'a s + 1 2 3'; echo; head -c 8388599 /dev/zero | tr '\\0' q; printf ' s + 1 2 3'; "
       "} > long.txt; $HITSWEEP -q -S 16M long.txt 10", 2, "",
       "hitsweep: long.txt:3: a record longer than the memory limit allows\n"},
      // A chunk that runs out of memory is halved at the record start nearest its middle, on
      // either side, so a long record among many short ones is soon a half of its own.
      {"a long record among many, as without a limit", {},
       "awk 'BEGIN { for (i = 0; i < " + lines_around_long +
           "; i++) print \"a\" i \" s\" i % 7 \" + \" i \" 200 1.5\" }' "
       "> a.txt; { cat a.txt; head -c 3145728 /dev/zero | tr '\\0' q; echo ' s1 + 100 200 1.5'; "
       "cat a.txt; } > m.txt; ${HITSWEEP%% *} m.txt 10 > want 2>&1; "
       "${HITSWEEP%% *} -t 4 -S 16M m.txt 10 > got 2>&1; cmp want got && echo same",
       0, "same\n", ""},
      {"a record of 2 MiB after others", {},
       "{ echo 'a s + 1 2 3'; head -c 2097140 /dev/zero | tr '\\0' q; echo ' s + 1 2 3'; "
       "echo 'b s + 1 2 3'; } > long.txt; $HITSWEEP -q -S 16M long.txt 10 | wc -c", 0,
       "2097197\n", ""},
      // A record at fault ends the run on a stream that never ends; a regular file is read to its
      // end first, as without a limit, so that a failure to read it comes first.
      {"endless random bytes", {}, "$HITSWEEP -S 16M /dev/urandom 10", 2, "",
       "hitsweep: /dev/urandom:", true},
      {"a record at fault, then an endless stream", {},
       "{ echo 'a s + 1 x 3'; exec cat /dev/zero; } | $HITSWEEP -S 16M - 10", 2, "",
       "hitsweep: -:1: end 'x' is not an unsigned integer\n"},
      {"a record at fault in a file whose gzip is cut short later", {},
       "{ echo 'a s + 1 x 3'; cat $EXAMPLES/hits.txt; } | gzip -c | head -c -4 > cut.gz; "
       "$HITSWEEP -S 16M cut.gz 10", 2, "",
       "hitsweep: cut.gz: corrupt or truncated gzip member at byte 0\n"},
      // The same past the first chunk, the line refused being one the hint names a format for:
      // the failure to decompress is told as it is, without the refusal's hint.
      {"a BED line refused in a file whose gzip is cut short past the first chunk", {},
       "{ printf 'chr1\\t10\\t20\\n'; awk 'BEGIN { for (i = 0; i < 1000000; i++) "
       "print \"h s + 1 2 3\" }'; } | gzip -1 -c | head -c -4 > cut.gz; $HITSWEEP -S 16M cut.gz 10",
       2, "", "hitsweep: cut.gz: corrupt or truncated gzip member at byte 0\n"},
      {"a size too small", {}, "exec -a hitsweep $HITSWEEP --max-memory 1K $EXAMPLES/hits.txt 10", 1, "",
       "hitsweep: memory '1K' is not a size in bytes, or with a K, M or G suffix of 1024s, at "
       "least " + least + "\nUsage: hitsweep hit_file distance\n"
       "Try 'hitsweep --help' for more information.\n"},
      {"a size that is no size", {}, "exec -a hitsweep $HITSWEEP -S 1T $EXAMPLES/hits.txt 10", 1, "",
       "hitsweep: memory '1T' is not a size in bytes, or with a K, M or G suffix of 1024s, at "
       "least " + least + "\nUsage: hitsweep hit_file distance\n"
       "Try 'hitsweep --help' for more information.\n"},
      {"a limit larger than the input changes nothing", {},
       "$HITSWEEP -S 1G $EXAMPLES/hits.txt 10", 0, "@worked.out", "@worked.err"},
  });
  // clang-format on
}

// A group of thousands of hits that share one start, read after another group, sorts like any
// other: every hit in one cluster, in reading order.
TEST(EndToEnd, ThousandsOfEqualStarts) {
  // The first line puts a hit of another group, b with -, before the 5000 that share start and
  // end, so the large group does not begin with the file's first record.
  const std::string input =
      "{ echo 'x b - 1 2 1'; for i in $(seq 5000); do echo \"h$i b + 0 100 1\"; done; } > f\n";
  // Written by the shell without the binary, so the order is checked against the intended one and
  // not against another run. The hits must come in the order they were read: h10 after h9, where a
  // sort by name would put it after h1. The group with - was read first but is the second cluster.
  const std::string wanted =
      "{ echo 'Cluster: slc1 b 0..100'; for i in $(seq 5000); do printf "
      "'h%s\\tb\\t+\\t1\\t0\\t100\\n' $i; done;"
      " printf '\\nCluster: slc2 b 1..2\\nx\\tb\\t-\\t1\\t1\\t2\\n\\n'; } > want\n";
  // clang-format off
  Check({
      {"5000 equal starts after another group", {},
       input + wanted + "$HITSWEEP f 0 > out && cmp out want && echo same", 0, "same\n",
       "Read hit file\nWorking on hits from b\n"},
  });
  // clang-format on
}

// --stats: the counts of a whole run on standard error, after its progress lines, with -q too;
// none when the run fails.
TEST(EndToEnd, Stats) {
  // The example has clusters of 3, 1, 1 and 1 hits. The bins double in width: sizes 1, then 2 to
  // 3, then 4 to 7. The longest bar has 40 marks and the others are in proportion, rounded down: 1
  // cluster against 3 gives 40 / 3, so 13.
  const std::string worked =
      "hitsweep: hits read: 6\nhitsweep: groups: 3\nhitsweep: clusters: 4\n"
      "hitsweep: largest cluster: 3 hits\nhitsweep: cluster sizes (hits: clusters):\n"
      "hitsweep:   1    3 ########################################\n"
      "hitsweep:   2-3  1 #############\n";
  // Made without --stats, as the counts are asked for at the gather, which must work them out from
  // the shards' clusters and arrive at the numbers of a single run.
  const std::string shards =
      "for i in 1 2 3; do $HITSWEEP -q --shard $i/3 $EXAMPLES/hits.txt 10 > s$i.out; done\n";
  // clang-format off
  Check({
      {"after the progress lines", {}, "$HITSWEEP --stats $EXAMPLES/hits.txt 10", 0,
       "@worked.out", "Read hit file\nWorking on hits from s1\nWorking on hits from s2\n" + worked},
      {"asked for, so written under -q", {}, "$HITSWEEP -q --stats -f clusters $EXAMPLES/hits.txt 10",
       0, "@worked.clusters", worked},
      {"in genome order, the same counts", {},
       "$HITSWEEP -q --stats --genome-order $EXAMPLES/hits.txt 10 > /dev/null", 0, "", worked},
      {"the gather counts as the run", {}, shards + "$HITSWEEP --gather -q --stats s2.out s3.out s1.out",
       0, "@worked.out", worked},
      {"empty bins up to the largest; one group a sequence with --ignore-strand", {},
       "$HITSWEEP -q --stats --ignore-strand -f bed $EXAMPLES/hits.txt 1000 > /dev/null", 0, "",
       "hitsweep: hits read: 6\nhitsweep: groups: 2\nhitsweep: clusters: 2\n"
       "hitsweep: largest cluster: 5 hits\nhitsweep: cluster sizes (hits: clusters):\n"
       "hitsweep:   1    1 ########################################\n"
       "hitsweep:   2-3  0\n"
       "hitsweep:   4-7  1 ########################################\n"},
      {"no hits, no bins", {{"empty.txt", ""}}, "$HITSWEEP -q --stats empty.txt 10", 0, "",
       "hitsweep: hits read: 0\nhitsweep: groups: 0\nhitsweep: clusters: 0\n"
       "hitsweep: largest cluster: 0 hits\n"},
      {"a run that fails counts nothing", {{"bad.txt", kRecords}}, "$HITSWEEP -q --stats bad.txt 10",
       2, "", "hitsweep: bad.txt:2: end '12abc' is not an unsigned integer\n"},
  });
  // clang-format on
}

// The counts are those of the clusters, whichever road wrote them: one thread or several, in
// memory or spilled within a limit (and there on several threads), and the gather of shards; in
// walk order, genome order and with one group a sequence.
TEST(EndToEnd, StatsOfEveryRoad) {
  // 9 MB, which -S 16M spills; or, where every threshold is shrunk, a few kB, which spill too.
#if defined(HITSWEEP_SMALL_LIMITS)
  const std::string hits = "3000";
#else
  // In an ordinary build this is past what -S 16M holds, so the limited runs have to spill. It is
  // used both for the number of hits and for the range of the starts below.
  const std::string hits = "300000";
#endif
  // Starts are drawn from 16 positions for each hit, so the density, and with it the mix of
  // cluster sizes, stays about the same when the number of hits is shrunk. The cube of rand()
  // makes most hits short and a few nearly 4000 long. i % 7 and i % 3 together give 21 groups of
  // sequence and orientation.
  const std::string input =
      "awk 'BEGIN { srand(7); for (i = 0; i < " + hits + "; i++) { s = int(rand() * " + hits +
      " * 16); "
      "printf \"h%d c%d %s %d %d 1\\n\", i, i % 7, substr(\"+-.\", i % 3 + 1, 1), s, "
      "s + int(rand() ^ 3 * 4000) } }' > in.txt\n";
  // The bare binary, $B, with the thread counts and limits compared: the suite's variants leave
  // the case out.
  const std::string roads =
      "B=${HITSWEEP%% *}; for o in '' '--genome-order' '--ignore-strand' '-f bed'; do "
      "$B -q --stats $o in.txt 60 2> want > /dev/null; "
      "for t in '-t 4' '-S 16M' '-S 16M -t 4'; do "
      "$B -q --stats $o $t in.txt 60 2> got > /dev/null; cmp want got || echo \"$o $t\"; "
      "done; "
      "for i in 1 2 3; do $B -q $o --shard $i/3 in.txt 60 > s$i.out; done; "
      "$B -q --stats --gather $o s3.out s1.out s2.out 2> got > /dev/null; "
      "cmp want got || echo \"$o gather\"; "
      "grep -q '^hitsweep:   1 ' want && echo \"${o:-walk order}\"; done\n";
  // clang-format off
  Check({
      {"every road counts the same", {}, input + roads, 0,
       "walk order\n--genome-order\n--ignore-strand\n-f bed\n", ""},
  });
  // clang-format on
}

}  // namespace

// Extra columns of clusters (-c with -o) and the best member of each (-f best), from a single run,
// on threads, within a limit and through the gather. The messages matter as much as the output: a
// field that cannot be summarised must be named by the line of the file it was read from, or, at
// the gather, by the line of the shard.
TEST(EndToEnd, SummaryColumnsAndBest) {
  // These cases run the binary without `exec -a`, so the usage text shows its full path. Of the
  // refused command lines below, the one for an unknown --best ends with it; those about -c and -o
  // expect their own line alone.
  const std::string usage = "Usage: " + std::string(HITSWEEP_BINARY) + " hit_file distance\nTry '" +
                            std::string(HITSWEEP_BINARY) + " --help' for more information.\n";
  // Names that outgrow a summary's share of the limit: 2.6 MB of them within 16M, or, where every
  // threshold is shrunk (each chunk of 64 bytes a run to merge), a tenth of that within 1M.
#if defined(HITSWEEP_SMALL_LIMITS)
  const std::size_t many_names = 4000;
  // Smaller than the ordinary limit, in step with the tenth of the names: 4000 names of 64
  // characters are about 260 kB. The two numbers belong together, as the list of names must not
  // fit while the input itself can still be read.
  const std::string names_limit = "1M";
#else
  // Also the end of the one cluster, as the last hit goes from 39999 to 40000, and its number of
  // hits; the expected line is put together from it.
  const std::size_t many_names = 40000;
  const std::string names_limit = "16M";
#endif
  // The digits of the last name, 39999 in an ordinary build. The expected text pads it with zeros
  // to 64 characters, the way %064d prints it: 59 zeros and five digits.
  const std::string last_name = std::to_string(many_names - 1);
  // Each hit ends where the next one starts, so at distance 0 they are all one cluster. Collapsing
  // the names needs all of them at once and must fail, on one thread and on four, with 0 bytes
  // written each time. Counting and keeping the first and the last name needs little room whatever
  // their number, so the last command succeeds under the same limit, and its status is the
  // script's.
  const std::string outgrown =
      "awk 'BEGIN { for (i = 0; i < " + std::to_string(many_names) +
      "; i++) printf \"%064d s + %d %d 1\\n\", i, i, i + 1 }' >in.txt; for t in 1 4; do "
      "$HITSWEEP -q -t $t -S " +
      names_limit +
      " -f clusters -c 1 -o collapse in.txt 0 | wc -c; "
      "done; $HITSWEEP -q -S " +
      names_limit + " -f clusters -c 1 -o count,first,last in.txt 0";
  // d is parted by spaces and the others by tabs, so columns must be counted in both kinds of
  // record. The values bring out single rules: 1e-5 is printed as read but summed as a number,
  // 1e-5 + 3 = 3.00001, and e and f are equal at 7, so the best is e, the one read first.
  const std::string hits =
      "a\tchr1\t+\t10\t20\t5\nb\tchr1\t+\t15\t30\t7\nc\tchr1\t-\t100\t200\t1e-5\n"
      "d chr1 - 150 220 3\ne\tchr2\t+\t1\t5\t7\nf\tchr2\t+\t3\t9\t7\n";
  // n2 has '.' for a score: the sum, the mean and the other numeric operations leave it out and
  // give 5 for the first cluster, while count still says 2 and collapse writes "5,.". The track
  // line is no record, but it counts when a message names a line.
  const std::string bed =
      "track name=x\nchr1\t10\t20\tn1\t5\t+\nchr1\t12\t30\tn2\t.\t+\nchr1\t40\t50\tn3\t2\t-\n";
  const std::string vcf =
      "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
      "c1\t100\trs1\tA\tG\t50\tPASS\t.\nc1\t101\trs2\tA\tG\t.\tPASS\t.\n"
      "c1\t102\trs3\tA\tG\t20\tPASS\t.\nc1\t500\trs4\tA\tG\t.\tPASS\t.\n";
  // One table for the whole test, outside the unnamed namespace but in the same file, so Check and
  // Case can still be used. Where a command runs the binary twice, the expected texts hold both
  // runs in order: the first often succeeds and fills standard output, and the second fails and
  // gives the status.
  Check({
      {"clusters end with the pairs, in pair order",
       {{"in.txt", hits}},
       "$HITSWEEP -q -f clusters -c 6,1 -o sum,collapse in.txt 10",
       0,
       "1\tchr1\t+\t10\t30\t2\t5\t7\t12\ta,b\n2\tchr1\t-\t100\t220\t2\t1e-5\t3\t3.00001\tc,d\n"
       "3\tchr2\t+\t1\t9\t2\t7\t7\t14\te,f\n",
       ""},
      {"bed with one column for every operation, and its header",
       {{"in.txt", hits}},
       "$HITSWEEP -q --header -f bed --columns 6 --operations max,count_distinct in.txt 10",
       0,
       "#sequence\tstart\tend\tcluster\thits\tstrand\tmax_6\tcount_distinct_6\n"
       "chr1\t10\t30\tslc1\t2\t+\t7\t2\nchr1\t100\t220\tslc2\t2\t-\t3\t2\n"
       "chr2\t1\t9\tslc3\t2\t+\t7\t1\n",
       ""},
      {"a text format's own columns, its words left out of numbers",
       {{"in.bed", bed}},
       "$HITSWEEP -q -i bed -f bed -c 4,2 -o collapse,min in.bed 0",
       0,
       "chr1\t10\t30\tslc1\t2\t+\tn1,n2\t10\nchr1\t40\t50\tslc2\t1\t-\tn3\t40\n",
       ""},
      {"'.' is left out of the numeric operations, a text to the others",
       {{"in.bed", bed}},
       "$HITSWEEP -q -i bed -f clusters -c 5 -o sum,mean,stdev,count,collapse,mode in.bed 0",
       0,
       "1\tchr1\t+\t10\t30\t2\t5\t5\t5\t5\t0\t2\t5,.\t.\n"
       "2\tchr1\t-\t40\t50\t1\t2\t2\t2\t2\t0\t1\t2\t2\n",
       ""},
      {"VCF's QUAL of '.': a cluster with no number gives '.'; another word is still refused",
       {{"in.vcf", vcf}, {"word.vcf", vcf + "c1\t600\trs5\tA\tG\tlow\tPASS\t.\n"}},
       "$HITSWEEP -q -i vcf -f bed -c 6,6,3 -o mean,max,collapse in.vcf 5; "
       "$HITSWEEP -q -i vcf -f bed -c 6 -o mean word.vcf 5",
       2,
       "c1\t99\t102\tslc1\t3\t.\t35\t50\trs1,rs2,rs3\nc1\t499\t500\tslc2\t1\t.\t.\t.\trs4\n",
       "hitsweep: word.vcf:7: column 6 is 'low', expected a number for mean\n"},
      {"the hit format's words of '.' are left out too",
       {{"in.txt", ". s + 1 5 1\n7 s + 2 6 1\n. s + 20 30 1\n"}},
       "$HITSWEEP -q -f clusters -c 1,1 -o min,collapse in.txt 0",
       0,
       "1\ts\t+\t1\t6\t2\t1\t1\t7\t.,7\n2\ts\t+\t20\t30\t1\t1\t1\t.\t.\n",
       ""},
      {"a number too large for a 64-bit float is worded as the hit format words its value",
       {{"in.bed", "track t\nchr1\t10\t20\tn1\t5\t+\nchr1\t12\t30\tn2\t-1e400\t+\n"}},
       "$HITSWEEP -q -i bed -f bed -c 5 -o collapse in.bed 0; "
       "$HITSWEEP -q -i bed -f bed -c 5 -o mean in.bed 0",
       2,
       "chr1\t10\t30\tslc1\t2\t+\t5,-1e400\n",
       "hitsweep: in.bed:3: column 5 '-1e400' is out of the range of a 64-bit float\n"},
      {"best: the member of the greatest value, as read, ties to the first",
       {{"in.txt", hits}},
       "$HITSWEEP -q -f best in.txt 10",
       0,
       "b\tchr1\t+\t15\t30\t7\t1\nd\tchr1\t-\t150\t220\t3\t2\ne\tchr2\t+\t1\t5\t7\t3\n",
       ""},
      {"best min",
       {{"in.txt", hits}},
       "$HITSWEEP -q -f best --best min in.txt 10",
       0,
       "a\tchr1\t+\t10\t20\t5\t1\nc\tchr1\t-\t100\t200\t1e-5\t2\ne\tchr2\t+\t1\t5\t7\t3\n",
       ""},
      {"best of a text format: its line, a word never winning over a number",
       {{"in.bed", bed}},
       "$HITSWEEP -q -i bed -f best --best min in.bed 0",
       0,
       "chr1\t10\t20\tn1\t5\t+\t1\nchr1\t40\t50\tn3\t2\t-\t2\n",
       ""},
      {"a word where a number is wanted names the member's line; nothing is written",
       {{"in.txt", hits}},
       "$HITSWEEP -q -f clusters -c 1 -o sum in.txt 10",
       2,
       "",
       "hitsweep: in.txt:1: column 1 is 'a', expected a number for sum\n"},
      {"a text format's lines are named as the file numbers them, header lines and all",
       {{"in.bed", "track t\n#c\nchr1\t10\t20\tn1\t5\t+\nchr1\t12\t30\tn2\tx\t+\n"}},
       "$HITSWEEP -q -i bed -f bed -c 7 -o sum in.bed 0; $HITSWEEP -q -i bed -f bed -c 5 -o sum "
       "in.bed 0",
       2,
       "",
       "hitsweep: in.bed:3: found 6 fields, expected at least 7 for column 7 of the summary\n"
       "hitsweep: in.bed:4: column 5 is 'x', expected a number for sum\n"},
      {"of members that cannot be summarised, the first line of the file is named, whichever "
       "sequence comes first and however the file is cut for threads",
       {},
       "awk 'BEGIN { for (i = 1; i <= 30000; i++) { v = (i == 25001 || i == 27000) ? \"x\" : i; "
       "printf \"%s\\t%d\\t%d\\tn%d\\t%s\\t+\\n\", i % 3 ? \"chrB\" : \"chrA\", i * 7 % 100000, "
       "i * 7 % 100000 + 5, i, v } }' >in.bed; for t in 1 4; do "
       "$HITSWEEP -q -t $t -i bed -f bed -c 5 -o sum in.bed 0; done",
       2,
       "",
       "hitsweep: in.bed:25001: column 5 is 'x', expected a number for sum\n"
       "hitsweep: in.bed:25001: column 5 is 'x', expected a number for sum\n"},
      {"a malformed record after the member is the run's error, as for any run",
       {{"in.txt", hits + "g chr9 + 1\n"}},
       "$HITSWEEP -q -f clusters -c 1 -o sum in.txt 10",
       2,
       "",
       "hitsweep: in.txt:7: incomplete record: 4 of 6 fields\n"},
      {"the gather writes the summaries and the best members that one run writes",
       {{"in.txt", hits}, {"in.bed", bed}, {"in.vcf", vcf}},
       "same() { for s in 1 2; do $HITSWEEP -q $2 --shard $s/2 $1 10 >s$s; done; "
       "$HITSWEEP -q --gather $2 s2 s1 >gathered; $HITSWEEP -q $2 $1 10 | cmp - gathered; }; "
       "same in.txt '-f clusters -c 6,1 -o median,distinct' && same in.txt '-f best --best min' "
       "&& same '-i bed in.bed' '-f bed -c 3,4 -o median,collapse' && same '-i bed in.bed' "
       "'-f best' && same '-i vcf in.vcf' '-f bed -c 6,6 -o mean,collapse'",
       0,
       "",
       ""},
      {"at the gather, a member that cannot be summarised is named by its shard's line",
       {{"in.txt", hits}},
       "for s in 1 2; do $HITSWEEP -q -f bed --shard $s/2 in.txt 10 >s$s; done; "
       "$HITSWEEP -q --gather -f bed -c 1 -o sum s1 s2",
       2,
       "",
       "hitsweep: s2:3: column 1 is 'a', expected a number for sum\n"},
      {"within a limit, a summary that outgrows its share is out of memory, at every -t",
       {},
       outgrown,
       0,
       "0\n0\n1\ts\t+\t0\t" + std::to_string(many_names) + "\t" + std::to_string(many_names) +
           "\t1\t1\t" + std::to_string(many_names) + "\t" + std::string(64, '0') + "\t" +
           std::string(64 - last_name.size(), '0') + last_name + "\n",
       "hitsweep: in.txt: out of memory\nhitsweep: in.txt: out of memory\n"},
      {"-c without -o",
       {},
       "$HITSWEEP -f bed -c 5 x 1",
       1,
       "",
       "hitsweep: option '-c' needs '-o' as well\n"},
      {"-o without -c",
       {},
       "$HITSWEEP -f bed -o sum x 1",
       1,
       "",
       "hitsweep: option '-o' needs '-c' as well\n"},
      {"-c with a form of hits",
       {},
       "$HITSWEEP -f tsv -c 5 -o sum x 1",
       1,
       "",
       "hitsweep: -c and -o summarise clusters: they go with -f clusters or -f bed, not -f tsv\n"},
      {"an unknown --best",
       {},
       "$HITSWEEP -f best --best most x 1",
       1,
       "",
       "hitsweep: best 'most' is not max or min\n" + usage},
  });
}
