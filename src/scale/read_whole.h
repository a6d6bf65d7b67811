// Read whole: the read stage of a run without a memory limit. The hit file loaded whole (an
// alignment file through htslib, as hit lines of its mapped records), a text format's lines
// converted to hit lines, the records parsed into a table and every member checked against the
// summary, then each group sorted: the table a sweep takes. A run within a limit reads in chunks
// instead (chunk_runs.h), and one whose input fits in a chunk reads it as this stage does.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "formats/convert.h"
#include "hits/table.h"
#include "output/cluster_tally.h"

namespace hitsweep {

// What the run read of its input: the text's size and CRC-32 (of the hit lines made of an
// alignment file's records), the unmapped alignments left out, and a text format's header line
// skipped (its line, 0 for none, and its start).
struct InputRead {
  std::uint64_t text_bytes = 0;
  std::uint32_t text_crc = 0;
  std::uint64_t unmapped = 0;
  std::uint64_t header_line = 0;
  std::string header = {};
};

// True when the input is not the hit format itself: its members' lines are those of a text
// format, or an alignment's hit line.
bool ReadsTextFormat(const Settings& settings);

// What the tallies of the summary columns and the best member are made of, each holding at
// most the plan's summary_bytes of a cluster's members.
TallyPlan TallyPlanOf(const Settings& settings);

// How a text of the input is parsed: on `threads` threads; for a text format, with its text kept
// beside the conversion (`keeps_text`) or converted over its own bytes; and whether it begins the
// input (`at_start`), whose first line is then looked at as RefusesFirstLine looks at it. For a
// text that does not begin the input, what a refusal's hint at another format looks at besides
// the text: the input's first kHintBytes (`input_start`) and the start of the line that the
// text's first byte stands in (`line_head`, at most kHintLineBytes of it), so that a chunk's
// refusal is judged as the whole text's.
struct TextParse {
  int threads = 1;
  bool keeps_text = true;
  bool at_start = true;
  TextPlace place = {};
  std::string_view input_start = {};
  std::string_view line_head = {};
};

// Parses `text`, the input of `settings` or a chunk of it lying at `how.place`, into `table` as
// the input's kind reads it: a text format's lines converted to hit lines first (`lead` as
// ConvertText has it), an alignment file's hit lines and the hit format read as they are, the
// latter's first line refused when it is of another format. The table takes the text over, or
// the conversion of a text format. False with `error` named at the place when the text is not of
// its form or memory runs out; `text` is then as it was, unless a text format's was converted
// over its own bytes. A record of the hit format refused at a line is told with the hint of the
// format the input looks like (RefusalHint), the one place either road adds it.
bool ParseInputText(const Settings& settings, InputText& text, const TextParse& how, TextLead& lead,
                    HitTable& table, Error& error);

// Reads the hit file of `settings` into `table`, its groups sorted, and says in `read` what it
// read. False with `error` set, naming the hit file, when it cannot be read, is malformed, holds a
// member the summary cannot take, or memory runs out; a compressed input that is not read says
// with what (Error::decompress_with). REQUIRES: settings.gather is false.
bool ReadWhole(const Settings& settings, HitTable& table, InputRead& read, Error& error);

}  // namespace hitsweep
