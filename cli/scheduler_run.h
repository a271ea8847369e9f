// talvern convert --scheduler: the files sent to a running Dask scheduler
// through the Python module, with the progress line, summary and exit status
// of a local run.
#pragma once

#include "cli/convert_settings.h"

namespace tv::cli {

// Converts the settings' inputs on the cluster whose scheduler is at
// settings.scheduler (tcp://host:port, or the path of a scheduler file).
// Returns 0 when every file converted, 1 when any failed or the run was
// interrupted, 2 when the scheduler cannot be reached or the helper cannot
// be started.
int run_on_scheduler(const ConvertSettings& settings);

}  // namespace tv::cli
