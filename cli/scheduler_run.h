// talvern convert --scheduler: the files sent to a running Dask scheduler
// through the Python module, with the progress line, summary and exit status
// of a local run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tv::cli {

struct SchedulerRun {
  std::string address;  // tcp://host:port, or the path of a scheduler file
  std::vector<std::string> inputs;
  // Conversion options by the Python module's names: xml, globals, mode,
  // land_mask, cf, format, deflate, output_dir.
  std::vector<std::pair<std::string, std::string>> options;
  bool quiet = false;
};

// Runs the conversion on the cluster; returns 0 when every file converted,
// 1 when any failed, 2 when the scheduler cannot be reached or the helper
// cannot be started.
int run_on_scheduler(const SchedulerRun& run);

}  // namespace tv::cli
