// The run: the stages in order, for one hit file, one shard of it, or the gathering of shards.
#pragma once

#include "base/error.h"
#include "base/settings.h"
#include "tool/command_line.h"

namespace hitsweep {

// Runs what `line` asks for, as `settings` (SettingsOf `line`) set it, writing the output to
// standard output and the progress lines to standard error. Returns 0, or kExitRunFailed with
// `error` set.
int Run(const CommandLine& line, const Settings& settings, Error& error);

}  // namespace hitsweep
