// The run: the stages in order, for one hit file, one shard of it, or the gathering of shards.
#pragma once

#include "base/error.h"
#include "base/settings.h"

namespace hitsweep {

// Runs what `settings` (SettingsOf the command line) ask for, writing the output to standard
// output and the progress lines to standard error. Returns 0, or kExitRunFailed with `error` set.
int Run(const Settings& settings, Error& error);

}  // namespace hitsweep
