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
  const TextPlace place{settings.hit_file()};
  if (!ReadsTextFormat(settings)) {
    if (!RefusesFirstLine(text.view(), error, place) &&
        ParseHits(std::move(text), table, error, threads, settings.shard, ValueRule::kNumber,
                  settings.ignore_strand, place)) {
      return MembersFit(settings, table, {}, error);
    }
    // The text is left as it was: it tells whether the file is of a format that -i reads.
    if (error.line != 0) {
      error.what +=
          RefusalHint(text.view().substr(0, kHintBytes), LineOfText(text.view(), error.line));
    }
    return false;
  }
  InputText converted;
  TextLead lead;
  // A summary may have to find a member's line in the text, so it is converted beside it;
  // otherwise over its own bytes.
  const bool keeps_text = !settings.summary.empty();
  if (!(keeps_text
            ? ConvertText(text.view(), settings.reading, threads, lead, converted, error, place)
            : ConvertTextInPlace(std::move(text), settings.reading, threads, lead, converted, error,
                                 place))) {
    return false;
  }
  read.header_line = lead.header_line;
  read.header = std::move(lead.header);
  return ParseHits(std::move(converted), table, error, threads, settings.shard, ValueRule::kAnyWord,
                   settings.ignore_strand, place) &&
         MembersFit(settings, table, text.view(), error);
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
  return ParseHits(std::move(lines), table, error, settings.threads.count, settings.shard,
                   ValueRule::kAnyWord, settings.ignore_strand, {settings.hit_file()}) &&
         MembersFit(settings, table, {}, error);
}

}  // namespace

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
