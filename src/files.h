// Files the run opens: never on the descriptor of a standard stream.
#pragma once

namespace hitsweep {

// `fd` itself when it is above the standard streams' descriptors (or negative); else a duplicate
// above them, `fd` being closed. A run started with standard output closed gets descriptor 1 for
// the first file it opens: left there, the report would be written into that file. Returns -1,
// with errno set, when no descriptor is left.
int AboveStandardStreams(int fd);

}  // namespace hitsweep
