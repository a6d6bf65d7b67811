// Sorted runs made from a hit text for tests, as a run within a memory limit makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cluster/sort.h"
#include "read/hit_reader.h"
#include "scale/runs.h"
#include "scale/spill.h"

namespace hitsweep {

// The records of `text` cut into pieces of about `records` each, each parsed and sorted alone and
// written to `spill` as a run, as a run within a memory limit writes its chunks.
inline std::vector<SortedRun> WriteRuns(const std::string& text, std::size_t records,
                                        SpillFile& spill) {
  std::vector<SortedRun> runs;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = begin;
    for (std::size_t n = 0; n < records && end < text.size(); ++n) end = text.find('\n', end) + 1;
    HitTable table;
    Error error;
    EXPECT_TRUE(ParseHits(InputText::Copy(text.substr(begin, end - begin)), table, error, 1));
    EXPECT_TRUE(SortGroups(table, 1));
    SortedRun run;
    EXPECT_TRUE(WriteRun(table, begin, spill, run, error)) << error.what;
    runs.push_back(run);
    begin = end;
  }
  return runs;
}

}  // namespace hitsweep
