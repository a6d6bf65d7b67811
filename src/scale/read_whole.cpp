#include "scale/read_whole.h"

#include <string_view>
#include <utility>

#include "base/checksum.h"
#include "cluster/sort.h"
#include "formats/convert.h"
#include "formats/input_formats.h"
#include "formats/sam.h"
#include "formats/text_format.h"
#include "input/input.h"
#include "read/hit_reader.h"

namespace hitsweep {

namespace {

// True when the summary can take every member of `table`; otherwise false with `error` naming the
// first member, in input order, that it cannot (`converted_from` being the text format's text).
bool MembersFit(const Settings& settings, const HitTable& table, std::string_view converted_from,
                Error& error) {
  std::optional<Error> fault =
      FirstMemberError(table, TallyPlanOf(settings), settings.threads.count, settings.reading,
                       converted_from, {settings.hit_file()});
  if (!fault) return true;
  error = std::move(*fault);
  return false;
}

// Reads the loaded hit file into `table`: a text format converted first. Sets the text's size
// in `read` and, for a shard, whose first line alone carries it, its CRC-32. On failure `error`
// names the file.
bool ReadLoaded(const Settings& settings, InputText&& text, HitTable& table, InputRead& read,
                Error& error) {
  const int threads = settings.threads.count;
  read.text_bytes = text.size();
  if (settings.shard.count != 0) read.text_crc = ParallelCrc32(text.view(), threads);
  // A summary may have to find a member's line in the text, so it is converted beside it;
  // otherwise over its own bytes.
  const TextParse how{threads, !settings.summary.empty(), true, {settings.hit_file()}};
  TextLead lead;
  if (!ParseInputText(settings, text, how, lead, table, error)) return false;
  read.header_line = lead.header_line;
  read.header = std::move(lead.header);
  return MembersFit(settings, table, ReadsTextFormat(settings) ? text.view() : "", error);
}

// Reads the alignment file into `table`, through the hit lines of its mapped records, whose size
// and CRC-32 stand for the text's in `read`.
bool ReadAlignmentFile(const Settings& settings, HitTable& table, InputRead& read, Error& error) {
  const AlignmentOptions options{settings.threads, settings.reading.lines_as_names, SIZE_MAX,
                                 settings.shard.count != 0};
  InputText lines;
  AlignmentCounts counts;
  if (!ReadAlignments(settings.hit_file(), options, lines, error, &counts)) return false;
  const std::uint32_t crc =
      settings.shard.count != 0 ? ParallelCrc32(lines.view(), settings.threads.count) : 0;
  read = {lines.size(), crc, counts.unmapped};
  TextLead lead;
  return ParseInputText(settings, lines,
                        {settings.threads.count, false, true, {settings.hit_file()}}, lead, table,
                        error) &&
         MembersFit(settings, table, {}, error);
}

// Adds to `error`, a refusal of the hit format in `text` parsed as `how` says, the hint of the
// format that the input's start or the refused line looks like. The text is as it was before the
// parse: it tells whether the input is of a format that -i reads.
void AddFormatHint(std::string_view text, const TextParse& how, Error& error) {
  if (error.line == 0 || error.kind == ErrorKind::kOutOfMemory) return;
  const std::uint64_t line = error.line - how.place.lines_before;
  std::string refused = line == 1 ? std::string(how.line_head) : "";
  refused += LineOfText(text, line);
  const std::string_view start = how.at_start ? text.substr(0, kHintBytes) : how.input_start;
  error.what += RefusalHint(start, std::string_view(refused).substr(0, kHintLineBytes));
}

}  // namespace

bool ParseInputText(const Settings& settings, InputText& text, const TextParse& how, TextLead& lead,
                    HitTable& table, Error& error) {
  switch (settings.reading.kind()) {
    case InputKind::kConvertedText: {
      InputText converted;
      return (how.keeps_text ? ConvertText(text.view(), settings.reading, how.threads, lead,
                                           converted, error, how.place)
                             : ConvertTextInPlace(std::move(text), settings.reading, how.threads,
                                                  lead, converted, error, how.place)) &&
             ParseHits(std::move(converted), table, error, how.threads, settings.shard,
                       ValueRule::kAnyWord, settings.ignore_strand, how.place);
    }
    case InputKind::kAlignments:
      return ParseHits(std::move(text), table, error, how.threads, settings.shard,
                       ValueRule::kAnyWord, settings.ignore_strand, how.place);
    case InputKind::kHitText:
      break;
  }
  if (!(how.at_start && RefusesFirstLine(text.view(), error, how.place)) &&
      ParseHits(std::move(text), table, error, how.threads, settings.shard, ValueRule::kNumber,
                settings.ignore_strand, how.place)) {
    return true;
  }
  AddFormatHint(text.view(), how, error);
  return false;
}

bool ReadsTextFormat(const Settings& settings) {
  return settings.reading.kind() != InputKind::kHitText;
}

TallyPlan TallyPlanOf(const Settings& settings) {
  return {settings.summary,
          settings.best,
          {ReadsTextFormat(settings), false},
          settings.memory.summary_bytes};
}

bool ReadWhole(const Settings& settings, HitTable& table, InputRead& read, Error& error) {
  if (settings.reading.kind() == InputKind::kAlignments) {
    if (!ReadAlignmentFile(settings, table, read, error)) return false;
  } else {
    InputText text;
    if (!LoadFile(settings.hit_file().c_str(), text, error, settings.threads.count)) return false;
    if (!ReadLoaded(settings, std::move(text), table, read, error)) return false;
  }
  error = {};
  if (!SortGroups(table, settings.threads.count)) {
    error = Error::OutOfMemory(settings.hit_file());
    return false;
  }
  return true;
}

}  // namespace hitsweep
