// A SAM alignment line looked at field by field: what is wrong with a line that htslib refuses
// (whose own report says only that it failed), and whether its RNAME is one the header names.
#pragma once

#include <string>
#include <string_view>

struct sam_hdr_t;

namespace hitsweep {

// What the reader knows of the file's header beside htslib's parse of it.
struct SamHeader {
  const sam_hdr_t* parsed = nullptr;
  // Whether the file has header lines at all: text that `samtools view` wrote without -h has none.
  bool has_lines = false;
};

// The third field of `line` (RNAME), empty when the line has fewer fields.
std::string_view SamRname(std::string_view line);

// Why `rname` names no reference sequence of the header, or empty when it does or is '*':
//   - "an alignment line that cannot be read: the header names no reference sequence (expected
//     @SQ lines with SN and LN)", with the hint that `samtools view` writes the header only with
//     -h when the file has no header lines;
//   - "sam field 3 (RNAME) is 'NAME', expected a sequence named by the header's @SQ lines, such
//     as 'FIRST'".
std::string SamReferenceFault(std::string_view rname, const SamHeader& header);

// What is wrong with `line` (a line of alignment text without its line end, which htslib
// refused), in the words of the text formats' messages, for the first field at fault:
//   - "sam line has N fields, expected at least 11 (tab-separated)" ("sam line is empty, ...");
//   - "sam field N (NAME) is 'FOUND', expected ..." (FOUND as ShownText shows it), or an RNAME as
//     SamReferenceFault tells it;
//   - for lengths that do not agree, "sam field 10 (SEQ) has L bases, expected Q, the query length
//     of its CIGAR 'CIGAR'" and the like.
// The mandatory fields are judged as htslib reads them, so that one it takes as it stands (a MAPQ
// of 300, an empty PNEXT) never stands for the one it refused; QUAL's characters and the optional
// fields by their SAM form. Empty when no field is found at fault.
std::string SamLineFault(std::string_view line, const SamHeader& header);

}  // namespace hitsweep
