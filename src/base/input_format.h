// The forms of input, and how a run reads its hit file: the settings' part that the reading stages
// take (the names of the forms and the readers of their lines are in src/formats).
#pragma once

namespace hitsweep {

// The forms of input: the hit format itself, a text format converted to it, or alignments (SAM,
// BAM, CRAM) whose records are made into hit lines.
enum class InputFormat { kHits, kBed, kGff, kVcf, kPaf, kBlast, kSam };

// How the records of a form reach the hit reader: as the hit lines they are (kHitText), as lines
// of a text format converted to hit lines first (kConvertedText), or as alignments made into hit
// lines by their reader (kAlignments). Every stage that reads differently by form asks this.
enum class InputKind { kHitText, kConvertedText, kAlignments };

constexpr InputKind KindOf(InputFormat format) {
  switch (format) {
    case InputFormat::kHits:
      return InputKind::kHitText;
    case InputFormat::kSam:
      return InputKind::kAlignments;
    case InputFormat::kBed:
    case InputFormat::kGff:
    case InputFormat::kVcf:
    case InputFormat::kPaf:
    case InputFormat::kBlast:
      break;
  }
  return InputKind::kConvertedText;
}

// How the hit file is read: as hits (kHits), or a text format's lines converted to hits first.
struct ConvertOptions {
  InputFormat format = InputFormat::kHits;
  InputKind kind() const { return KindOf(format); }
  // Each record's name is its whole line as read (through EncodeWord with '%' escaped, so that
  // DecodeWord gives it back), for the tsv that writes each hit as its line.
  bool lines_as_names = false;
};

}  // namespace hitsweep
