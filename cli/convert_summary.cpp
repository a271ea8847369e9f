// The files of a convert run, its summary and its exit status.
#include "cli/convert_summary.h"

#include <cstdio>

namespace tv::cli {

// Carries a convert run from its settings to its closing words. The list made here starts with
// each file pending, and its sizes feed the progress line. The outcomes later set on that list
// decide the summary and the exit status. The settings' outputs must be as many as the inputs,
// since one index reads both.
std::vector<FileConversion> planned_conversions(const ConvertSettings& settings) {
  std::vector<FileConversion> files;
  for (std::size_t i = 0; i < settings.inputs.size(); ++i) {
    files.push_back({settings.inputs[i], settings.outputs[i], file_size(settings.inputs[i])});
  }
  return files;
}

ProgressLine progress_over(const std::vector<FileConversion>& files, bool quiet) {
  ProgressLine progress;
  progress.enabled = progress_wanted(quiet);
  for (const FileConversion& f : files) progress.add_file(f.bytes);
  return progress;
}

void print_convert_summary(const std::vector<FileConversion>& files, double seconds,
                           const std::string& stop) {
  std::size_t converted = 0;
  std::int64_t bytes = 0;
  std::size_t not_converted = 0;
  for (const FileConversion& f : files) {
    if (f.outcome == FileOutcome::converted) {
      ++converted;
      bytes += f.bytes;
    }
    // Failed files are left out of this count; the summary lists them by name.
    if (f.outcome == FileOutcome::pending || f.outcome == FileOutcome::stopped) ++not_converted;
  }
  const std::string timing = seconds_text(seconds);
  // A stopped run takes the general form even if its one file converted, so that the stop line is
  // still printed.
  if (files.size() == 1 && converted == 1 && stop.empty()) {
    std::printf("Converted %s to %s (%s in %s).\n", files[0].input.c_str(), files[0].output.c_str(),
                size_text(bytes).c_str(), timing.c_str());
    return;
  }
  std::printf("Converted %zu of %zu files (%s) in %s.\n", converted, files.size(),
              size_text(bytes).c_str(), timing.c_str());
  bool heading = false;
  for (const FileConversion& f : files) {
    if (f.outcome != FileOutcome::failed) continue;
    if (!heading) std::printf("Failed:\n");
    heading = true;
    std::printf("  %s\n", f.input.c_str());
  }
  if (!stop.empty()) std::printf("%s: %zu files not converted.\n", stop.c_str(), not_converted);
}

int convert_exit_status(const std::vector<FileConversion>& files, bool stopped) {
  // A stop gives 1 even when each file had already converted.
  if (stopped) return 1;
  for (const FileConversion& f : files) {
    if (f.outcome != FileOutcome::converted) return 1;
  }
  return 0;
}

}  // namespace tv::cli
