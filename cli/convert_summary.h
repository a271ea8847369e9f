// The files of a convert run, each with what became of it, and what the run
// makes of them at its end: the summary and the exit status, the same
// whether the files were converted here or on a cluster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/convert_settings.h"
#include "cli/terminal_output.h"

namespace tv::cli {

enum class FileOutcome { pending, converted, failed, stopped };

struct FileConversion {
  std::string input;
  std::string output;
  std::int64_t bytes = 0;  // the input's size
  FileOutcome outcome = FileOutcome::pending;
};

// The settings' inputs in order, with their outputs and sizes.
std::vector<FileConversion> planned_conversions(const ConvertSettings& settings);

// The progress line over all the files, shown as progress_wanted says.
ProgressLine progress_over(const std::vector<FileConversion>& files, bool quiet);

// The summary on standard output: "Converted a.pp to a.pp.nc (...)" for
// the one file of a run that converted it, else the count, size and time of
// the converted files and the inputs that failed. A stopped run (stop not
// empty: "Interrupted", "Stopped by SIGTERM") ends it with the count of the
// files not converted.
void print_convert_summary(const std::vector<FileConversion>& files, double seconds,
                           const std::string& stop);

// 0 when the run was not stopped and converted every file, else 1.
int convert_exit_status(const std::vector<FileConversion>& files, bool stopped);

}  // namespace tv::cli
