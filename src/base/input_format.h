// The forms of input, and how a run reads its hit file: the settings' part that the reading stages
// take (the names of the forms and the readers of their lines are in src/formats).
#pragma once

namespace hitsweep {

// The forms of input: the hit format itself, a text format converted to it, or alignments (SAM,
// BAM, CRAM) whose records are made into hit lines.
enum class InputFormat { kHits, kBed, kGff, kVcf, kPaf, kBlast, kSam };

// How the hit file is read: as hits (kHits), or a text format's lines converted to hits first.
struct ConvertOptions {
  InputFormat format = InputFormat::kHits;
  // Each record's name is its whole line as read (through EncodeWord with '%' escaped, so that
  // DecodeWord gives it back), for the tsv that writes each hit as its line.
  bool lines_as_names = false;
};

}  // namespace hitsweep
